#include "base/format.hpp"

namespace zort {

std::string formatArgs(std::string_view fmt, std::initializer_list<FmtArg> args, const std::string* wrapped) {
    std::string out;
    out.reserve(fmt.size() + 32);
    auto next = args.begin();
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c != '%' || i + 1 == fmt.size()) {
            out += c;
            continue;
        }
        char k = fmt[i + 1];
        if (k == '%') {
            out += '%';
            ++i;
        } else if (k == 'w' && wrapped) {
            out += *wrapped;
            ++i;
        } else if ((k == 's' || k == 'd') && next != args.end()) {
            if (auto* n = std::get_if<long long>(&next->v))
                out += std::to_string(*n);
            else
                out += std::get<std::string_view>(next->v);
            ++next;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace zort

#include "base/error.hpp"

#include <cerrno>
#include <cstring>

namespace zort {

Error::Error(std::string text) : node_(std::make_shared<Node>(Node{std::move(text), 0, false, nullptr})) {}

Error Error::system(int errnum) { return system(errnum, std::strerror(errnum)); }

Error Error::system(int errnum, std::string text) {
    return Error(std::make_shared<Node>(Node{std::move(text), errnum, false, nullptr}));
}

Error Error::fromErrno() { return system(errno); }

Error Error::system(std::string_view op, std::string_view path, int errnum) {
    std::string t;
    t.append(op).append(" ").append(path).append(": ").append(std::strerror(errnum));
    return system(errnum, std::move(t));
}

Error Error::system(std::string_view op, std::string_view from, std::string_view to, int errnum) {
    std::string t;
    t.append(op).append(" ").append(from).append(" ").append(to).append(": ").append(std::strerror(errnum));
    return system(errnum, std::move(t));
}

Error Error::fromErrno(std::string_view op, std::string_view path) {
    int e = errno;
    return system(op, path, e);
}

Error Error::cancellation(std::string text) {
    return Error(std::make_shared<Node>(Node{std::move(text), 0, true, nullptr}));
}

Error Error::wrapArgs(std::string_view fmt, const Error& cause, std::initializer_list<FmtArg> args) {
    return Error(std::make_shared<Node>(Node{formatArgs(fmt, args, &cause.text()), 0, false, cause.node_}));
}

bool Error::is(int e) const {
    for (const Node* n = node_.get(); n; n = n->cause.get())
        if (n->errnum == e) return true;
    return false;
}

bool Error::isCancellation() const {
    for (const Node* n = node_.get(); n; n = n->cause.get())
        if (n->cancelled) return true;
    return false;
}

bool Error::isPermission() const { return is(EACCES) || is(EPERM); }

std::optional<Error> Error::cause() const {
    if (!node_->cause) return std::nullopt;
    return Error(node_->cause);
}

}  // namespace zort

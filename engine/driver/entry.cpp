#include "driver/entry.hpp"

#include <algorithm>

#include "base/plural.hpp"
#include "driver/vocabulary.hpp"
#include "platform/folders.hpp"
#include "product/layout.hpp"

namespace zort {

namespace {

enum class Mode { Interactive, NoReveal, Rollback, Prune };

std::optional<Mode> parseMode(const std::vector<std::string>& args) {
    if (args.empty()) return Mode::Interactive;
    if (args.size() > 1) return std::nullopt;
    if (args[0] == "--interactive") return Mode::Interactive;
    if (args[0] == "--no-reveal") return Mode::NoReveal;
    if (args[0] == "--rollback") return Mode::Rollback;
    if (args[0] == "--prune") return Mode::Prune;
    return std::nullopt;
}

std::string trim(const std::string& s) {
    auto isSpace = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    size_t b = 0, e = s.size();
    while (b < e && isSpace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && isSpace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// A line is an answer only once its line break has arrived: input that ends before one (a
// stray blank, a word, then end of input) means the input has ended, never "Enter".
std::optional<std::string> readLine(std::istream& in) {
    std::string line;
    if (!std::getline(in, line) || in.eof()) return std::nullopt;
    return line;
}

// One write, so that the three lines of a report are never interleaved with other output.
void writeAll(std::ostream& err, const std::string& text) {
    err.write(text.data(), static_cast<std::streamsize>(text.size()));
    err.flush();
}

void freeSpaceWalk(journey& j, EngineServices& s, std::string folder, int64_t recommended) {
    while (!folder.empty()) {
        if (auto free = s.freeSpace(folder)) {
            j.line("Сейчас свободно: %s.", volume(*free));
            if (*free < recommended) j.line("Если устанавливаете впервые, освободите место до начала загрузки.");
            return;
        }
        std::string parent = platform::parentFolder(folder);
        if (parent == folder) return;
        folder = parent;
    }
}

// Only Enter deletes: any other answer, and input that ends, even in the middle of a line,
// keeps everything.
int prune(EngineServices& s, Console& c, journey& j, const std::string& profile, const Plan& plan,
          std::string_view supportEmail) {
    j.line("ЗОРТ  /  Освобождение места на диске");
    auto confirm = [&] {
        j.line("Нажмите Enter, чтобы удалить то, что перечислено под «Можно удалить». Чтобы выйти без удаления, введите Q.");
        auto answer = readLine(c.in);
        return answer && !c.in.eof() && trim(*answer).empty();
    };
    auto freed = s.prune(profile, j, plan, confirm);
    // The prune itself says when a deletion stopped partway; a refusal deleted nothing.
    if (!freed) {
        writeAll(c.err, failureReport(freed.error(), supportEmail));
        return 2;
    }
    if (!*freed) {
        j.line("Ничего не удалено.");
        return 0;
    }
    j.line("Освобождено: %s.", freedText(**freed));
    return 0;
}

int rollback(EngineServices& s, Console& c, journey& j, const std::string& profile, const Plan& plan,
             std::string_view supportEmail) {
    auto r = s.rollback(profile, j, plan);
    if (!r) {
        // A rollback whose last move the disk did not confirm has put the previous version in
        // place: "not done" would be untrue.
        if (r.error().text().find("the previous version is in place") != std::string::npos)
            j.line("Предыдущая версия восстановлена, но диск не подтвердил, что перенос сохранён. Файлы не удалялись.");
        else
            j.line("Откат не выполнен. Файлы не удалялись.");
        writeAll(c.err, failureReport(r.error(), supportEmail));
        return 2;
    }
    j.line("Откройте %s в папке:\n%s", productEntryName, r->productFolder);
    return 0;
}

// The first lines of an installation: what it brings, and the space it wants next to what
// the volume of the product folder (or the nearest folder that exists) has free.
void writeOpening(journey& j, EngineServices& s, const Plan& plan, Result<std::string>& target,
                  const std::string& config) {
    int64_t total = 0;
    for (const auto& a : plan.Assets) total += a.Size;
    j.line("ЗОРТ  /  Установка тестовой версии · редакция %d", plan.Sequence);
    j.step(1, "Подготовка");
    j.line("Первая загрузка: %s · %s. Уже загруженные файлы будут проверены на диске.",
           volume(total),
           countOf(static_cast<int64_t>(plan.Assets.size()), "компонент", "компонента", "компонентов"));
    if (plan.RecommendedFreeBytes > 0) {
        j.line("Для чистой установки рекомендуем %s свободного места на диске.", volume(plan.RecommendedFreeBytes));
        freeSpaceWalk(j, s, target ? platform::parentFolder(*target) : config, plan.RecommendedFreeBytes);
    }
    j.line("Во время загрузки Ctrl+C остановит установщик. Чтобы продолжить, откройте его снова.");
}

// Only an empty line starts the installation. Returns the exit code when the run ends here.
std::optional<int> confirmInstall(Console& c, journey& j, Result<std::string>& target) {
    if (!target) {
        writeAll(c.err, target.error().text() + "\n");
        return 2;
    }
    j.line("Папка установки: %s", *target);
    j.line("Нажмите Enter для установки. Чтобы выйти без установки, введите Q.");
    auto answer = readLine(c.in);
    if (!answer || !trim(*answer).empty()) {
        j.line("Установка не начата.");
        return 0;
    }
    return std::nullopt;
}

// The product folder once the plan's build is in place; nothing when the run fails (reported).
// Interactively, the same build already installed counts as installed.
std::optional<std::string> install(EngineServices& s, Console& c, journey& j, const std::string& profile,
                                   const Plan& plan, bool interactive, std::string_view supportEmail) {
    auto installed = s.installWithUI(profile, j, plan);
    if (installed) {
        j.line("\nЗорт установлен.");
        return *installed;
    }
    if (interactive && installed.error().text().find("already present") != std::string::npos) {
        auto again = s.installationTarget();
        if (!again) return std::nullopt;
        j.line("\nЭта версия уже есть на компьютере. Ничего не перезаписано.");
        return *again;
    }
    j.line("\nУстановка не завершена.");
    writeAll(c.err, failureReport(installed.error(), supportEmail));
    return std::nullopt;
}

// Enter opens the product (its folder when that fails), "1" shows the folder, anything else ends.
void offerToOpen(EngineServices& s, Console& c, journey& j, const std::string& product) {
    j.line("Папка Зорт готова %s. Enter: открыть Зорт    1: показать папку    Q: закончить", "на рабочем столе");
    auto answer = readLine(c.in);
    if (!answer) return;
    std::string a = trim(*answer);
    if (a.empty()) {
        if (s.openProduct(product)) return;
        j.line("Не удалось открыть Зорт. Показываю папку.");
    } else if (a != "1") {
        return;
    }
    if (!s.reveal(platform::join(product, productEntryName)))
        j.line("Не удалось открыть папку автоматически. Путь указан выше.");
}

int reportNoProfile(Console& c, const Error& err) {
    Error wrapped = Error::wrap("user config: %w", err);
    writeAll(c.err, "Не удалось определить локальный профиль.\nКод ошибки: " + installErrorCode(wrapped) +
                        " \nПодробности: " + err.text() + "\n");
    return 2;
}

}  // namespace

std::string failureReport(const Error& err, std::string_view supportEmail) {
    return installGuide(err, supportEmail) + " \nКод ошибки: " + installErrorCode(err) + " \nПодробности: " + err.text() + "\n";
}

int runEngine(const std::vector<std::string>& args, const Settings& settings, EngineServices& s, Console c) {
    auto plan = decodePlan(settings.planText);
    if (!plan) {
        writeAll(c.err, "Invalid embedded plan\n");
        return 2;
    }
    auto config = platform::userConfigFolder();
    if (!config) return reportNoProfile(c, config.error());
    journey j(c.out, c.tty, c.clock, c.columns);
    const std::string profile = profilePath(*config);
    Result<std::string> target = s.installationTarget();

    auto mode = parseMode(args);
    if (!mode) {
        writeAll(c.err, "Unknown installer option\n");
        return 2;
    }
    if (*mode == Mode::Rollback) return rollback(s, c, j, profile, *plan, settings.supportEmail);
    if (*mode == Mode::Prune) return prune(s, c, j, profile, *plan, settings.supportEmail);

    const bool interactive = *mode == Mode::Interactive;
    writeOpening(j, s, *plan, target, *config);
    if (interactive) {
        if (auto stop = confirmInstall(c, j, target)) return *stop;
    }
    auto product = install(s, c, j, profile, *plan, interactive, settings.supportEmail);
    if (!product) return 2;
    j.line("Откройте %s в этой папке:\n%s", productEntryName, *product);
    if (interactive) offerToOpen(s, c, j, *product);
    return 0;
}

}  // namespace zort

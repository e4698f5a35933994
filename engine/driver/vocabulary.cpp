/*
 * Turns an install error into a support code and a Russian guidance text. Two separate rule tables
 * are searched from the top by the same helper, so the order of rows is part of the behaviour: a
 * row placed higher wins over those below it. Rows test either the error's identity or fragments
 * of its text, which ties them to the wording used where errors are raised; rewording a message
 * there can silently move it to another row or to the fallback.
 */
#include "driver/vocabulary.hpp"

#include <cerrno>
#include <functional>
#include <string_view>


namespace zort {

namespace {

// One row of a table: a test and the code or guidance text it yields. A row knows nothing of its
// neighbours, so precedence lies only in the order of the vector.
struct Rule {
    std::function<bool(const Error&)> matches;
    std::string result;
};

// A text rule: the full text holds one of the fragments, byte for byte.
std::function<bool(const Error&)> contains(std::string_view a, std::string_view b = {}) {
    return [a, b](const Error& e) {
        // The second fragment is tried only when given, because searching for an empty string
        // succeeds at position 0 and the rule would match every error. The lambda keeps views, not
        // copies, so fragments must outlive the tables; string literals and the constants below
        // do.
        return e.text().find(a) != std::string::npos || (!b.empty() && e.text().find(b) != std::string::npos);
    };
}
// This test and the next two ask about the error's identity, not its wording, so they can overlap
// with any text rule. Their place in a table decides which of the two wins.
const std::function<bool(const Error&)> cancelled = [](const Error& e) { return e.isCancellation(); };
const std::function<bool(const Error&)> noSpace = [](const Error& e) { return e.is(ENOSPC); };
const std::function<bool(const Error&)> permission = [](const Error& e) { return e.isPermission(); };

// Stops at the first row that matches and returns a copy of its result, so a caller may edit the
// string without touching the shared table.
std::string firstMatch(const std::vector<Rule>& rules, const std::string& fallback, const Error& err) {
    for (const auto& r : rules)
        if (r.matches(err)) return r.result;
    return fallback;
}

// What a download's failure text ends with when the cache holds data received earlier.
constexpr std::string_view cacheKept = "; the cache keeps data received earlier";

// What the switch says when a folder moved but the disk did not confirm it: the move is kept.
constexpr std::string_view moveUnconfirmed = "the disk did not confirm the move";

// The table is built once, the address comes with each call: a mark stands in for it.
constexpr std::string_view emailMark = "\x01email\x01";

// Leaves the mark where the address belongs. `installGuide` replaces one mark per text, so a text
// should be built with a single call.
std::string withEmail(std::string_view before, std::string_view after) {
    return std::string(before) + std::string(emailMark) + std::string(after);
}

}  // namespace

// An error with ENOSPC whose text says the disk did not confirm the move gets
// ZORT-INSTALL-DISK-UNCONFIRMED, since that row stands above the one for space. Some rows are
// broader than their guidance counterparts: "unexpected response (404)" gives ZORT-INSTALL-HTTP
// like any other status, and "legacy install lock" falls under ZORT-INSTALL-BUSY because it
// contains "install lock".
std::string installErrorCode(const Error& err) {
    // Built on the first call and kept; the rows copy the identity tests above, which must be
    // initialised by then, so do not call this from another file's static initialiser.
    static const std::vector<Rule> rules = {
        {cancelled, "ZORT-INSTALL-CANCELLED"},
        {contains(moveUnconfirmed), "ZORT-INSTALL-DISK-UNCONFIRMED"},
        {contains("desktop name occupied"), "ZORT-INSTALL-DESKTOP-OCCUPIED"},
        {contains("different volumes"), "ZORT-INSTALL-DIFFERENT-VOLUMES"},
        {noSpace, "ZORT-INSTALL-NO-SPACE"},
        {contains("cache file is invalid"), "ZORT-INSTALL-CACHE-INVALID"},
        {contains("hard links"), "ZORT-INSTALL-HARDLINK"},
        {permission, "ZORT-INSTALL-PERMISSION"},
        {contains("unexpected response"), "ZORT-INSTALL-HTTP"},
        {contains("connection failed", "download interrupted"), "ZORT-INSTALL-NETWORK"},
        {contains("digest mismatch", "download length mismatch"), "ZORT-INSTALL-INTEGRITY"},
        {contains("close Zort"), "ZORT-INSTALL-ZORT-RUNNING"},
        {contains("install lock", "another installation"), "ZORT-INSTALL-BUSY"},
        {contains("unsupported upgrade path"), "ZORT-INSTALL-UPGRADE-PATH"},
        {contains("already present"), "ZORT-INSTALL-ALREADY-PRESENT"},
        {contains("signature verification failed"), "ZORT-INSTALL-SIGNATURE"},
        {contains("LOCALAPPDATA", "user config"), "ZORT-INSTALL-PROFILE"},
    };
    // Causes known only to the guidance table, such as "unselected installation", also end here
    // when no other row matches.
    return firstMatch(rules, "ZORT-INSTALL-UNEXPECTED", err);
}

// Picks a text, puts the address in place of the mark, then may add a sentence about the cache.
// For "download interrupted; the cache keeps data received earlier", with no earlier row matching,
// the result is the network text plus that sentence. Cancellation is left out of the addition
// because its own text already says that downloaded components are kept.
std::string installGuide(const Error& err, std::string_view supportEmail) {
    // Narrow causes must stay above broad ones: "connection failed: certificate not trusted" has
    // to reach the certificate text before the general network row takes it. The same holds for
    // identities, as ENOSPC and permission errors are answered before the download rows. Not every
    // coded cause has a row: "unexpected response (500)" alone falls through to the fallback.
    static const std::vector<Rule> rules = {
        {cancelled,
         "Установка остановлена. Уже загруженные и проверенные компоненты сохранены: следующий запуск продолжит "
         "загрузку. Папка установленного Зорта не изменена."},
        // Before the cause's own rule: whatever the flush met, the folders have moved.
        {contains(moveUnconfirmed),
         withEmail("Диск не подтвердил, что перенос папки Зорта сохранён. Ничего не удалено: где сейчас каждая "
                   "версия, сказано в подробностях. Проверьте диск и снова откройте установщик; если ошибка "
                   "повторится, напишите на ",
                   ".")},
        {contains("desktop name occupied"),
         "На рабочем столе уже есть другая папка или файл «Зорт». Установщик ничего не заменил. Выберите другое имя "
         "для существующей папки сами, только если знаете, что в ней находится."},
        {contains("desktop placement failed"),
         "Не удалось разместить папку Зорт. Проверьте доступ к рабочему столу и что он на том же локальном томе, что и "
         "профиль установки."},
        {contains("different volumes"),
         "Рабочий стол находится на другом диске или сетевом томе. Чтобы не скачать десятки гигабайт впустую, "
         "установка остановлена до загрузки. Используйте локальный рабочий стол на системном диске."},
        {noSpace, "На локальном диске не хватило места. Освободите место и снова откройте установщик."},
        {contains("cache file is invalid"),
         "Сохранённый компонент повреждён. Предыдущая установка не заменена. Передайте подробности в поддержку; не "
         "удаляйте папку с документами."},
        {contains("hard links"),
         "Установке нужен локальный том с поддержкой жёстких ссылок (обычно APFS на Mac, NTFS на Windows)."},
        {permission,
         "Нет доступа к папке. Используйте локальный профиль, доступный для записи. Не отключайте защиту Windows или "
         "macOS."},
        // The connection-stage causes a user can act on, before the general network text.
        {contains("certificate not trusted"),
         "Сертификат сервера загрузки не признан доверенным. Так бывает в сети, которая проверяет HTTPS-соединения "
         "(например, прокси компании): попросите администратора сети пропустить загрузку или установите сертификат "
         "компании, затем заново откройте установщик."},
        {contains("trust store unreadable"),
         "Не читается хранилище сертификатов, заданное переменной SSL_CERT_FILE или SSL_CERT_DIR. Исправьте путь или "
         "уберите переменную и заново откройте установщик."},
        {contains("proxy asks for a login"),
         "Прокси-сервер сети требует вход по имени и паролю. Спросите администратора сети, как пропустить загрузку, или "
         "укажите имя и пароль в адресе прокси (https_proxy=http://имя:пароль@адрес:порт), затем заново откройте "
         "установщик."},
        {contains("name not found"),
         "Не удалось найти по имени сервер загрузки или прокси-сервер. Проверьте подключение к интернету и адрес прокси "
         "в настройках сети, затем заново откройте установщик."},
        {contains("200 to a resume request", "unexpected response (200:"),
         "Вместо файла сеть прислала страницу: так бывает, когда для входа в сеть (например, в Wi-Fi) нужно открыть "
         "страницу в браузере или когда правила сети не пропускают загрузку. Войдите в сеть в браузере и заново "
         "откройте установщик."},
        {contains("416 to a resume request"),
         "Источник не смог продолжить прерванную загрузку, и её неполная копия удалена. Заново откройте установщик: "
         "этот компонент будет получен с начала."},
        {contains("unexpected response (404)"),
         "Компонент пока недоступен на сайте. Повторите позже; загруженные компоненты сохранятся."},
        {contains("connection failed", "download interrupted"),
         "Загрузка не завершена. Проверьте соединение и заново откройте установщик."},
        {contains("digest mismatch", "download length mismatch"),
         withEmail("Проверка файла не прошла. Файл не установлен. Запустите установщик ещё раз; при повторной ошибке "
                   "напишите на ",
                   ".")},
        {contains("close Zort"),
         "Закройте сам Зорт и снова откройте установщик. Проверенные компоненты не нужно скачивать заново."},
        {contains("legacy install lock"),
         withEmail("В папке осталась блокировка старого установщика. Закройте его. Если сообщение останется, "
                   "обратитесь на ",
                   ". Не удаляйте папку Зорта.")},
        {contains("another installation"),
         "Уже идёт установка. Вернитесь в первое окно или закройте его и попробуйте снова."},
        {contains("unselected installation"),
         withEmail("Обновление ранее прервалось. Рабочей осталась предыдущая версия. Откройте её из папки Зорт на "
                   "рабочем столе; не удаляйте папки и передайте подробности на ",
                   ".")},
        {contains("unsupported upgrade path"),
         "Этот установщик не подходит для перехода с установленной версии. Рабочая версия сохранена. Возьмите "
         "актуальный установщик для тестеров."},
        {contains("already present"),
         "Эта версия уже установлена. Откройте Зорт из указанной папки. Файлы не перезаписаны."},
    };
    // Kept outside the table because it has no test; it carries the mark too, so the replacement
    // below has to run on it as well.
    static const std::string fallback =
        withEmail("Установка остановлена. Предыдущая версия не заменена. Сохраните подробности для поддержки: ", ".");
    // A private copy: writing the address into the static table would fix the first caller's
    // address for all later calls.
    std::string guide = firstMatch(rules, fallback, err);
    // Many texts hold no mark, and `replace` at `npos` would throw, hence the check.
    if (auto at = guide.find(emailMark); at != std::string::npos) guide.replace(at, emailMark.size(), supportEmail);
    // The download says whether the cache keeps anything; the promise is made only then.
    if (contains(cacheKept)(err) && !err.isCancellation())
        guide += " Ранее полученные данные останутся в кэше.";
    return guide;
}

}  // namespace zort

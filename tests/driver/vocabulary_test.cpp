/*
 * Checks how an installer error is turned into what the user sees: a support code from
 * installErrorCode and a Russian advice text from installGuide. The expected texts are built first
 * as namespace constants, then a table pairs constructed errors with a code and a pointer to one
 * of those texts, and a single loop runs both functions on each row. Texts are compared whole, so
 * a changed word or space in the product's wording fails here. Code and advice are expected
 * separately because they do not map one to one: several errors share a code but need different
 * advice, and the reverse.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "driver/vocabulary.hpp"

namespace zort {
namespace {

// Has to stay above the texts that append it: constants in one file are initialized in order of
// definition, so a text defined earlier would be joined with a string not yet constructed. The
// same value goes to installGuide in the loop, which is why the address inside the expected texts
// matches.
const std::string email = ZORT_TEST_SUPPORT_EMAIL;

// Already says that finished components are kept, so a cancellation wrapped in the "cache keeps
// data" message still expects exactly this text, without the suffix in `kept`.
const std::string gCancelled =
    "Установка остановлена. Уже загруженные и проверенные компоненты сохранены: следующий запуск продолжит загрузку. "
    "Папка установленного Зорта не изменена.";
// Matching is case-sensitive: "desktop name occupied" leads here, while the row with "Desktop Name
// Occupied" expects gDefault.
const std::string gOccupied =
    "На рабочем столе уже есть другая папка или файл «Зорт». Установщик ничего не заменил. Выберите другое имя для "
    "существующей папки сами, только если знаете, что в ней находится.";
// Chosen by the outer "desktop placement failed" message, whatever the cause. The code does follow
// the cause: EXDEV gives ZORT-INSTALL-UNEXPECTED and EACCES gives ZORT-INSTALL-PERMISSION, with
// this same advice for both.
const std::string gPlacement =
    "Не удалось разместить папку Зорт. Проверьте доступ к рабочему столу и что он на том же локальном томе, что и "
    "профиль установки.";
// Here the message decides the code as well as the advice. The row's cause is EACCES, which
// elsewhere means a permission problem, so the unconfirmed move has to be recognized before the
// cause is looked at.
const std::string gUnconfirmed =
    "Диск не подтвердил, что перенос папки Зорта сохранён. Ничего не удалено: где сейчас каждая версия, сказано в "
    "подробностях. Проверьте диск и снова откройте установщик; если ошибка повторится, напишите на " + email + ".";
// EXDEV by itself does not select this text. The placement and hard link rows both carry EXDEV and
// expect their own advice; this one comes from the message about different volumes.
const std::string gVolumes =
    "Рабочий стол находится на другом диске или сетевом томе. Чтобы не скачать десятки гигабайт впустую, установка "
    "остановлена до загрузки. Используйте локальный рабочий стол на системном диске.";
// Expected for a bare ENOSPC and also for ENOSPC wrapped in the hard link message, so a full disk
// outranks the text around it.
const std::string gNoSpace = "На локальном диске не хватило места. Освободите место и снова откройте установщик.";
const std::string gCache =
    "Сохранённый компонент повреждён. Предыдущая установка не заменена. Передайте подробности в поддержку; не "
    "удаляйте папку с документами.";
// Shares its outer message with the "hard link out of space" row. With EXDEV as the cause the
// advice is about the volume; with ENOSPC it becomes gNoSpace.
const std::string gHardLinks =
    "Установке нужен локальный том с поддержкой жёстких ссылок (обычно APFS на Mac, NTFS на Windows).";
// The cause is found at depth: one row hides EPERM under two wraps. "desktop unavailable" is not
// enough to get here, since the same message over ENOENT expects gDefault.
const std::string gPermission =
    "Нет доступа к папке. Используйте локальный профиль, доступный для записи. Не отключайте защиту Windows или macOS.";
// Belongs to status 404 alone; a 500 has the same ZORT-INSTALL-HTTP code but expects gDefault.
const std::string g404 = "Компонент пока недоступен на сайте. Повторите позже; загруженные компоненты сохранятся.";
const std::string gNetwork = "Загрузка не завершена. Проверьте соединение и заново откройте установщик.";
// Starts with a space because it is appended straight after the full stop of another text. It is
// expected when the error ends in "the cache keeps data received earlier" and the base advice does
// not already speak of kept data.
const std::string kept = " Ранее полученные данные останутся в кэше.";
const std::string gNetworkKept = gNetwork + kept;
// The code stays ZORT-INSTALL-NETWORK for all connection failures in the table; the phrase after
// "download connection failed:" is what separates this advice from the proxy, name and trust store
// ones.
const std::string gCertificate =
    "Сертификат сервера загрузки не признан доверенным. Так бывает в сети, которая проверяет HTTPS-соединения "
    "(например, прокси компании): попросите администратора сети пропустить загрузку или установите сертификат "
    "компании, затем заново откройте установщик.";
const std::string gCertificateKept = gCertificate + kept;
const std::string gTrustStore =
    "Не читается хранилище сертификатов, заданное переменной SSL_CERT_FILE или SSL_CERT_DIR. Исправьте путь или "
    "уберите переменную и заново откройте установщик.";
// For a proxy answering 407. A proxy that refuses the tunnel with 502 expects the general
// gNetwork, since a login would not help there.
const std::string gProxyLogin =
    "Прокси-сервер сети требует вход по имени и паролю. Спросите администратора сети, как пропустить загрузку, или "
    "укажите имя и пароль в адресе прокси (https_proxy=http://имя:пароль@адрес:порт), затем заново откройте "
    "установщик.";
// One text covers both an unresolved proxy and an unresolved download host, so it has to mention
// both.
const std::string gName =
    "Не удалось найти по имени сервер загрузки или прокси-сервер. Проверьте подключение к интернету и адрес прокси в "
    "настройках сети, затем заново откройте установщик.";
// A 200 status does not make a response good: both portal rows report 200 with text/html instead
// of the component, and expect the HTTP code rather than the network one.
const std::string gPortal =
    "Вместо файла сеть прислала страницу: так бывает, когда для входа в сеть (например, в Wi-Fi) нужно открыть "
    "страницу в браузере или когда правила сети не пропускают загрузку. Войдите в сеть в браузере и заново откройте "
    "установщик.";
// For the page that answers a resume request, where earlier data is in the cache; the
// first-request row has nothing kept and expects plain gPortal.
const std::string gPortalKept = gPortal + kept;
// Never combined with `kept`: the partial file is removed in this case, so promising that earlier
// data remains would be untrue.
const std::string g416 =
    "Источник не смог продолжить прерванную загрузку, и её неполная копия удалена. Заново откройте установщик: этот "
    "компонент будет получен с начала.";
const std::string gIntegrity =
    "Проверка файла не прошла. Файл не установлен. Запустите установщик ещё раз; при повторной ошибке напишите на " +
    email + ".";
const std::string gRunning =
    "Закройте сам Зорт и снова откройте установщик. Проверенные компоненты не нужно скачивать заново.";
// The legacy lock error also contains "another installation may be active", the whole message
// behind gBusy. The legacy fragment therefore has to be tested first, or this advice could not be
// reached. Both cases share ZORT-INSTALL-BUSY.
const std::string gLegacy =
    "В папке осталась блокировка старого установщика. Закройте его. Если сообщение останется, обратитесь на " + email +
    ". Не удаляйте папку Зорта.";
const std::string gBusy = "Уже идёт установка. Вернитесь в первое окно или закройте его и попробуйте снова.";
// Triggered by "unselected installation" even when it appears inside a file path, as in the row
// about a source changed while reading. The code remains ZORT-INSTALL-UNEXPECTED.
const std::string gUnselected =
    "Обновление ранее прервалось. Рабочей осталась предыдущая версия. Откройте её из папки Зорт на рабочем столе; не "
    "удаляйте папки и передайте подробности на " +
    email + ".";
const std::string gUpgrade =
    "Этот установщик не подходит для перехода с установленной версии. Рабочая версия сохранена. Возьмите актуальный "
    "установщик для тестеров.";
const std::string gPresent = "Эта версия уже установлена. Откройте Зорт из указанной папки. Файлы не перезаписаны.";
// The fallback advice. It does not imply the fallback code: signature, profile and status 500
// errors keep specific codes but have no advice of their own. An empty error text ends here too,
// with ZORT-INSTALL-UNEXPECTED.
const std::string gDefault =
    "Установка остановлена. Предыдущая версия не заменена. Сохраните подробности для поддержки: " + email + ".";

struct Case {
    const char* name;
    Error err;
    const char* code;
    // Points at one of the constants above, which outlive the table; the address of a temporary
    // string would dangle by the time the loop reads it.
    const std::string* guide;
};

TEST(VocabularyTest, EveryRowOfBothTables) {
    // Wrapped by two rows to show that a cancellation is recognized through its wrappers. Under
    // the same "download interrupted" message, this cause gives ZORT-INSTALL-CANCELLED, while
    // "unexpected EOF" gives ZORT-INSTALL-NETWORK. The last row uses a cancellation with empty
    // text, so recognition cannot rest on the words.
    const Error cancel = Error::cancellation("context canceled");
    // Many rows come in near pairs that differ in one detail, such as the cause or a suffix, and
    // so pin down which rule wins. When adding a rule, add the neighbouring case that must not
    // match it.
    const std::vector<Case> cases = {
        {"idle cut while reading the body", Error::wrap("download interrupted, retry to resume: %w", cancel),
         "ZORT-INSTALL-CANCELLED", &gCancelled},
        {"occupied", Error("desktop name occupied; nothing overwritten: /home/u/Desktop/Зорт"),
         "ZORT-INSTALL-DESKTOP-OCCUPIED", &gOccupied},
        {"placement failed, plain cause", Error::wrap("desktop placement failed: %w", Error::system(EXDEV)),
         "ZORT-INSTALL-UNEXPECTED", &gPlacement},
        {"placement failed without rights", Error::wrap("desktop placement failed: %w", Error::system(EACCES)),
         "ZORT-INSTALL-PERMISSION", &gPlacement},
        {"a move the disk did not confirm, whatever the cause",
         Error::wrap("the new version is in place, but the disk did not confirm the move: %w",
                     Error::system("open", "/home/u/Desktop", EACCES)),
         "ZORT-INSTALL-DISK-UNCONFIRMED", &gUnconfirmed},
        {"different volumes",
         Error("installation folder and installer cache are on different volumes; nothing downloaded"),
         "ZORT-INSTALL-DIFFERENT-VOLUMES", &gVolumes},
        {"no space, bare", Error::system(ENOSPC), "ZORT-INSTALL-NO-SPACE", &gNoSpace},
        {"hard link out of space",
         Error::wrap("cache and installation require a local volume with hard links: %w",
                     Error::system(ENOSPC, "link a b: no space left on device")),
         "ZORT-INSTALL-NO-SPACE", &gNoSpace},
        {"cache invalid", Error("cache file is invalid; prior installation unchanged"), "ZORT-INSTALL-CACHE-INVALID",
         &gCache},
        {"hard links", Error::wrap("cache and installation require a local volume with hard links: %w",
                                   Error::system(EXDEV)),
         "ZORT-INSTALL-HARDLINK", &gHardLinks},
        {"permission EPERM deep",
         Error::wrap("x: %w", Error::wrap("desktop unavailable: %w", Error::system(EPERM))),
         "ZORT-INSTALL-PERMISSION", &gPermission},
        {"desktop unavailable, not found", Error::wrap("desktop unavailable: %w", Error::system(ENOENT)),
         "ZORT-INSTALL-UNEXPECTED", &gDefault},
        {"desktop unavailable, refused", Error::wrap("desktop unavailable: %w", Error::system(EACCES)),
         "ZORT-INSTALL-PERMISSION", &gPermission},
        {"404", Error("unexpected response (404)"), "ZORT-INSTALL-HTTP", &g404},
        {"500", Error("unexpected response (500)"), "ZORT-INSTALL-HTTP", &gDefault},
        {"connection failed, nothing received",
         Error("download connection failed: no connection: Failed to connect to 127.0.0.1 port 9; no proxy (none set)"),
         "ZORT-INSTALL-NETWORK", &gNetwork},
        {"connection failed, the cache keeps data",
         Error::wrap("%w; the cache keeps data received earlier", Error("download connection failed: no connection: x")),
         "ZORT-INSTALL-NETWORK", &gNetworkKept},
        {"interrupted by a broken body",
         Error::wrap("%w; the cache keeps data received earlier",
                     Error::wrap("download interrupted, retry to resume: %w", Error("unexpected EOF"))),
         "ZORT-INSTALL-NETWORK", &gNetworkKept},
        {"idle cut with data kept: the cancellation text says it already",
         Error::wrap("%w; the cache keeps data received earlier",
                     Error::wrap("download interrupted, retry to resume: %w", cancel)),
         "ZORT-INSTALL-CANCELLED", &gCancelled},
        {"inspecting proxy without its certificate",
         Error("download connection failed: certificate not trusted: SSL certificate problem: unable to get local "
               "issuer certificate; proxy http://10.0.0.1:3128 from https_proxy"),
         "ZORT-INSTALL-NETWORK", &gCertificate},
        {"inspecting proxy without its certificate, data kept",
         Error::wrap("%w; the cache keeps data received earlier",
                     Error("download connection failed: certificate not trusted: SSL certificate problem")),
         "ZORT-INSTALL-NETWORK", &gCertificateKept},
        {"SSL_CERT_FILE naming no file",
         Error("download connection failed: trust store unreadable: error setting certificate file: /nope"),
         "ZORT-INSTALL-NETWORK", &gTrustStore},
        {"proxy login", Error("download connection failed: proxy asks for a login (407): CONNECT tunnel failed"),
         "ZORT-INSTALL-NETWORK", &gProxyLogin},
        {"proxy name", Error("download connection failed: proxy name not found: Could not resolve proxy: p.corp"),
         "ZORT-INSTALL-NETWORK", &gName},
        {"host name", Error("download connection failed: host name not found: Could not resolve host: r.example"),
         "ZORT-INSTALL-NETWORK", &gName},
        {"proxy failing upstream",
         Error("download connection failed: proxy refused the tunnel (502): CONNECT tunnel failed, response 502"),
         "ZORT-INSTALL-NETWORK", &gNetwork},
        {"portal page to a resume",
         Error::wrap("%w; the cache keeps data received earlier",
                     Error("unexpected response (200 to a resume request: text/html, no length declared; the "
                           "component has 5 bytes)")),
         "ZORT-INSTALL-HTTP", &gPortalKept},
        {"portal page to a first request, nothing kept",
         Error("unexpected response (200: text/html, no length declared, ended after 87 of the component's 500 bytes)"),
         "ZORT-INSTALL-HTTP", &gPortal},
        {"416 to a resume",
         Error("unexpected response (416 to a resume request from 100 bytes; the partial file was removed, the next "
               "run starts this component afresh)"),
         "ZORT-INSTALL-HTTP", &g416},
        {"digest mismatch", Error("download digest mismatch: /p/x.part"), "ZORT-INSTALL-INTEGRITY", &gIntegrity},
        {"length mismatch", Error("download length mismatch"), "ZORT-INSTALL-INTEGRITY", &gIntegrity},
        {"Zort running", Error("close Zort before updating; existing files were not changed"),
         "ZORT-INSTALL-ZORT-RUNNING", &gRunning},
        {"legacy lock", Error("legacy install lock; another installation may be active"), "ZORT-INSTALL-BUSY",
         &gLegacy},
        {"another installation", Error("another installation may be active"), "ZORT-INSTALL-BUSY", &gBusy},
        {"unselected installation in a path",
         Error("source changed while reading: Workspaces/unselected installation.txt"), "ZORT-INSTALL-UNEXPECTED",
         &gUnselected},
        {"upgrade path", Error("unsupported upgrade path; prior files unchanged"), "ZORT-INSTALL-UPGRADE-PATH",
         &gUpgrade},
        {"already present", Error("release already present; nothing overwritten"), "ZORT-INSTALL-ALREADY-PRESENT",
         &gPresent},
        {"signature", Error("macOS code signature verification failed"), "ZORT-INSTALL-SIGNATURE", &gDefault},
        {"profile", Error::wrap("user config: %w", Error("$HOME is not defined")), "ZORT-INSTALL-PROFILE",
         &gDefault},
        {"LOCALAPPDATA", Error("%LOCALAPPDATA% is not defined"), "ZORT-INSTALL-PROFILE", &gDefault},
        {"anything else", Error("installer platform or build mismatch"), "ZORT-INSTALL-UNEXPECTED", &gDefault},
        {"empty text", Error(""), "ZORT-INSTALL-UNEXPECTED", &gDefault},
        {"fragments are case-sensitive", Error("Desktop Name Occupied; Already Present; Close zort"),
         "ZORT-INSTALL-UNEXPECTED", &gDefault},
        {"identity beats text: cancelled with an empty text", Error::cancellation(""), "ZORT-INSTALL-CANCELLED",
         &gCancelled},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports each
    // failing row, identified by its name.
    for (const auto& c : cases) {
        EXPECT_EQ(installErrorCode(c.err), c.code) << c.name;
        EXPECT_EQ(installGuide(c.err, email), *c.guide) << c.name;
    }
}

}  // namespace
}  // namespace zort

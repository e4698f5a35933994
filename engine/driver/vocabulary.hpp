#pragma once
// What a failure means to the user: a support code and a Russian guidance text, chosen from
// the error's identities and fragments of its text.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zort {

/// The support code ("ZORT-INSTALL-..."); the first matching rule of the code table decides.
std::string installErrorCode(const Error& err);
/// The guidance text; the first matching rule of the guidance table decides. Some texts name
/// `supportEmail`.
std::string installGuide(const Error& err, std::string_view supportEmail);

}  // namespace zort

#pragma once
// The engine's error value: an English text, an optional cause that stays attached, and two
// identities that survive any depth of wrapping (a system error number, cancellation), so
// that the failure vocabulary can ask "is this, somewhere inside, ENOSPC?".
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/format.hpp"

namespace zort {

class Error {
public:
    /// A plain error with this text and no identity.
    explicit Error(std::string text);
    /// The system error `errnum` with the platform's own text (strerror).
    static Error system(int errnum);
    /// The system error `errnum` with a text of the caller's (e.g. "link a b: File exists").
    static Error system(int errnum, std::string text);
    /// The system error of the current errno.
    static Error fromErrno();
    /// The system error `errnum` of operation `op` on `path`, in the form
    /// "lstat /home/u/Desktop: No such file or directory"; keeps the errno identity.
    static Error system(std::string_view op, std::string_view path, int errnum);
    /// The same for an operation on two paths ("rename a b: File exists").
    static Error system(std::string_view op, std::string_view from, std::string_view to, int errnum);
    /// `system(op, path, errno)` for the current errno; read errno before anything else runs.
    static Error fromErrno(std::string_view op, std::string_view path);
    /// The error of an operation whose cancellation signal fired.
    static Error cancellation(std::string text);
    /// Formats `fmt` (%s, %d, %%) with `args`; "%w" prints the cause's text, which stays attached.
    template <class... A>
    static Error wrap(std::string_view fmt, const Error& cause, const A&... args) {
        return wrapArgs(fmt, cause, {FmtArg(args)...});
    }
    static Error wrapArgs(std::string_view fmt, const Error& cause, std::initializer_list<FmtArg> args);

    /// The full text, including the texts of the wrapped errors that "%w" placed in it.
    const std::string& text() const { return node_->text; }
    /// The system error number of this error itself (0 when it is not a system error).
    int errnum() const { return node_->errnum; }
    /// True when this error or any error it wraps carries the system error number `e`.
    bool is(int e) const;
    /// True when this error or any error it wraps is a cancellation.
    bool isCancellation() const;
    /// True when any error in the chain is EACCES or EPERM.
    bool isPermission() const;
    /// The wrapped error, if any.
    std::optional<Error> cause() const;

private:
    struct Node {
        std::string text;
        int errnum = 0;
        bool cancelled = false;
        std::shared_ptr<const Node> cause;
    };
    explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
    std::shared_ptr<const Node> node_;
};

/// A value or an error. `Result<void>` carries only the error.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T v) : v_(std::move(v)) {}
    Result(Error e) : e_(std::move(e)) {}
    explicit operator bool() const { return !e_.has_value(); }
    bool ok() const { return !e_.has_value(); }
    T& value() & { return *v_; }
    const T& value() const& { return *v_; }
    T&& value() && { return std::move(*v_); }
    T* operator->() { return &*v_; }
    const T* operator->() const { return &*v_; }
    T& operator*() { return *v_; }
    const Error& error() const& { return *e_; }
    Error&& error() && { return std::move(*e_); }

private:
    std::optional<T> v_;
    std::optional<Error> e_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error e) : e_(std::move(e)) {}
    explicit operator bool() const { return !e_.has_value(); }
    bool ok() const { return !e_.has_value(); }
    void value() const {}
    const Error& error() const& { return *e_; }
    Error&& error() && { return std::move(*e_); }

private:
    std::optional<Error> e_;
};

using Status = Result<void>;

}  // namespace zort

/// Propagates an error to the caller; otherwise yields the value. Keeps the happy path straight.
#define TRY(expr)                                            \
    ({                                                       \
        auto zort_try_result_ = (expr);                      \
        if (!zort_try_result_) return std::move(zort_try_result_).error(); \
        std::move(zort_try_result_).value();                 \
    })

/* Used only by scripts/check-macos.py: the Apple C library headers that the macOS compile check
 * has lack <sys/xattr.h>, although every macOS has it. These are the declarations Apple
 * documents for it (man getxattr, listxattr, removexattr, setxattr), so that the files that call
 * them are compiled against the same signatures a Mac compiles them against. A real macOS build
 * never sees this folder. */
#ifndef ZORT_MACOS_SHIM_SYS_XATTR_H
#define ZORT_MACOS_SHIM_SYS_XATTR_H

#include <sys/types.h>

#define XATTR_NOFOLLOW 0x0001
#define XATTR_CREATE 0x0002
#define XATTR_REPLACE 0x0004
#define XATTR_NOSECURITY 0x0008
#define XATTR_NODEFAULT 0x0010
#define XATTR_SHOWCOMPRESSION 0x0020
#define XATTR_MAXNAMELEN 127

#ifdef __cplusplus
extern "C" {
#endif

ssize_t getxattr(const char *path, const char *name, void *value, size_t size, u_int32_t position, int options);
ssize_t fgetxattr(int fd, const char *name, void *value, size_t size, u_int32_t position, int options);
int setxattr(const char *path, const char *name, const void *value, size_t size, u_int32_t position, int options);
int fsetxattr(int fd, const char *name, const void *value, size_t size, u_int32_t position, int options);
int removexattr(const char *path, const char *name, int options);
int fremovexattr(int fd, const char *name, int options);
ssize_t listxattr(const char *path, char *namebuff, size_t size, int options);
ssize_t flistxattr(int fd, char *namebuff, size_t size, int options);

#ifdef __cplusplus
}
#endif

#endif

#include <sys/attr.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/blocks.hpp"

namespace zort::platform {

namespace {

// The reply of fgetattrlist: its length, the attributes the volume returned, then the private
// size; packed as the kernel writes it.
struct PrivateSizeReply {
    uint32_t length;
    attribute_set_t returned;
    off_t privateSize;
} __attribute__((aligned(4), packed));

}  // namespace

Result<OwnBlocks> ownBlocks(int fd, const std::string& path, int64_t allocated) {
    struct attrlist request {};
    request.bitmapcount = ATTR_BIT_MAP_COUNT;
    request.commonattr = ATTR_CMN_RETURNED_ATTRS;
    // The extended common attributes travel in the fork field once FSOPT_ATTR_CMN_EXTENDED is set.
    request.forkattr = ATTR_CMNEXT_PRIVATESIZE;
    PrivateSizeReply reply {};
    if (::fgetattrlist(fd, &request, &reply, sizeof reply, FSOPT_ATTR_CMN_EXTENDED) != 0)
        return Error::fromErrno("getattrlist ATTR_CMNEXT_PRIVATESIZE", path);
    // Only APFS returns the private size; a volume that does not cannot clone, so every
    // allocated block is the file's own.
    if (!(reply.returned.forkattr & ATTR_CMNEXT_PRIVATESIZE)) return OwnBlocks{allocated, false};
    const int64_t own = reply.privateSize < 0 ? 0 : static_cast<int64_t>(reply.privateSize);
    return OwnBlocks{own < allocated ? own : allocated, own < allocated};
}

}  // namespace zort::platform

#pragma once
// "<what>: файл k из n" for long passes over many files, paced like the extraction line: the
// first file, then only when more than 3 seconds have passed on the journal's clock since the
// last line it wrote or the last progress line.
#include <chrono>
#include <cstdint>

#include "product/journal.hpp"

namespace zort {

class FileCountLine {
public:
    /// `format` takes the file's number and `total`; with no journal nothing is written.
    FileCountLine(journey* j, const char* format, int64_t total) : j_(j), format_(format), total_(total) {}
    /// Called before each file is read.
    void next() {
        ++done_;
        if (!j_) return;
        TimePoint now = j_->now();
        if (done_ == 1 || now - j_->last() > std::chrono::seconds(3)) {
            j_->line(format_, done_, total_);
            j_->setLast(now);
        }
    }

private:
    journey* j_;
    const char* format_;
    int64_t total_;
    int64_t done_ = 0;
};

}  // namespace zort

// libFuzzer target: arbitrary bytes through the real reader, tree and
// listing, checked against the model, the whole message on bad text
// included. The same bytes are read from memory, in a buffer exactly as
// long as the data, once by each block path the processor has, and from a
// file read in pieces as small as one byte, so that every way a number or
// a bad text can be cut by a read is tried.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "../model.h"
#include "driver.h"
#include "read/block_paths.h"

namespace {

struct Result {
    std::string listing;
    Stop stop;
    std::uint64_t bad_offset;
    std::string message;
};

// The message as tally writes it on standard error.
std::string MessageOf(const BadText& bad) {
    const BadTextMessage m = DescribeBadText(bad, nullptr);
    return std::string("tally: ") + m.where + ": " + m.what + "\n";
}

Result CountAndList(Reader& in) {
    TREE* mtree = nullptr;
    const Outcome o = CountValues(in, &mtree);
    Result r{std::string(), o.stop, 0, std::string()};
    if (o.stop == Stop::bad_text) {
        r.bad_offset = in.bad.offset;
        r.message = MessageOf(in.bad);
    }
    char buf[64];
    Writer w = MakeStringWriter(r.listing, buf, sizeof buf);
    if (mtree != nullptr) Mas(mtree, w);
    Flush(w);
    mtree = DestroyTreePlus(mtree);
    if (mtree != nullptr) std::abort();
    return r;
}

void Expect(bool ok) {
    if (!ok) std::abort();
}

void Check(const Result& got, const Model& want) {
    Expect(got.listing == want.listing);
    switch (want.stop) {
        case Model::zero:
            Expect(got.stop == Stop::zero);
            break;
        case Model::end:
            Expect(got.stop == Stop::end);
            break;
        case Model::bad_text:
            Expect(got.stop == Stop::bad_text && got.bad_offset == want.bad_offset && got.message == want.message);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Model want = RunModel(std::string(reinterpret_cast<const char*>(data), size));

    for (const BlockPath& path : kBlockPaths) {
        if (!BlockPathRuns(path)) continue;
        Reader mem = MakeMemoryReader(data, size);
        mem.block = &path;
        Check(CountAndList(mem), want);
    }

    static const int fd = memfd_create("fuzz", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) std::abort();
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    lseek(fd, 0, SEEK_SET);
    unsigned char store[17];
    const std::size_t cap = size == 0 ? 1 : 1 + data[size - 1] % sizeof store;
    Reader piece = MakeFdReader(fd, store, cap);
    Check(CountAndList(piece), want);
    return 0;
}

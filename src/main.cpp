#include "driver.h"

namespace {
// Static, not on the stack: tally runs in a small stack, and the heap is
// for the tree's nodes.
unsigned char input_buffer[1 << 17];
}  // namespace

int main() {
    Reader in = MakeFdReader(0, input_buffer, sizeof input_buffer);
    return Tally(in, StandardOutput());
}

#pragma once
// The address space a v7.3 read may take in a process of its own: what the
// process holds at a variable's start and 256 MB more for the HDF5 library,
// raised for a part of the file only once its stored bytes are found to hold
// what it states. A damaged part that the library allocates for beyond its
// bytes then fails there: the read is refused, not grown.

namespace veld::mat73 {

class AddressSpaceHold {
public:
    // Unconfined (or under a sanitizer, whose allocator ends the process
    // instead of failing), it holds nothing.
    explicit AddressSpaceHold(bool confined);

    // A variable begins: what was raised for the one before goes back.
    void nextVariable();

    // Before `bytes`, which the file's stored bytes were found to hold, are
    // allocated: the limit raised to hold them, three times over for the
    // reading's buffers.
    void require(double bytes);

private:
    void confineTo(double bytes);

    bool confined_ = false;
    // the limit, the most it may be raised to, and the address space held
    // when last looked at with what was asked since
    double ceiling_ = 0, cap_ = 0, held_ = 0;
    bool raised_ = false;
};

}  // namespace veld::mat73

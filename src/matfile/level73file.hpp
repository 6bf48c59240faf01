#pragma once
// A v7.3 file open on the HDF5 library for reading: identifiers closed on
// every road, a group's links listed in one pass, no link followed out of the
// file, every fault told as a fault of the file's current variable, and the
// memory a part takes asked for before it is allocated.
#include <hdf5.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "matfile/level73hold.hpp"

namespace veld::mat73 {

// An HDF5 identifier, closed on every road.
class Hid {
public:
    Hid() = default;
    Hid(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
    Hid(Hid&& o) noexcept : id_(std::exchange(o.id_, -1)), close_(o.close_) {}
    Hid& operator=(Hid&& o) noexcept {
        if (this != &o) {
            reset();
            id_ = std::exchange(o.id_, -1);
            close_ = o.close_;
        }
        return *this;
    }
    Hid(const Hid&) = delete;
    Hid& operator=(const Hid&) = delete;
    ~Hid() { reset(); }
    hid_t get() const { return id_; }
    bool valid() const { return id_ >= 0; }

private:
    void reset() {
        if (id_ >= 0 && close_) close_(id_);
        id_ = -1;
    }
    hid_t id_ = -1;
    herr_t (*close_)(hid_t) = nullptr;
};

// The most dimensions a part may state.
inline constexpr std::size_t kMostRank = 32;

// Dimensions in MATLAB's order (a dataspace's reversed).
using Dims = std::vector<std::uint64_t>;

class File {
public:
    // Opens the file, refused as an IncompleteMatFile when HDF5 cannot open
    // it; `level73`: its MAT header states v7.3 (a file cut short is told so,
    // one of another kind is no readable MAT file). `confined`: see
    // AddressSpaceHold.
    File(const std::string& path, bool level73, bool confined);

    const std::string& path() const { return path_; }
    hid_t id() const { return file_.get(); }
    hid_t root() const { return root_.get(); }
    // HDF5's limit of bytes, the file's size.
    std::uint64_t size() const;

    // The root group's variables in the order HDF5 keeps them, but
    // "#refs#", "#subsystem#" and links into other files.
    std::vector<std::string> list();
    // The variable `name` of the root group, which faults are now told of;
    // what was held for the one before goes back. Invalid when it is neither
    // a dataset nor a group (a named type is no variable).
    Hid variable(const std::string& name);

    Hid open(hid_t loc, const char* name);
    // Whether `loc` has a link `name`.
    bool hasLink(hid_t loc, const char* name);
    // The member `name` of a group, an array (invalid when absent and not
    // required; jc, ir and data only datasets).
    Hid member(hid_t group, const char* name, bool required);
    // A group's members in HDF5's order: the fields of a struct that does not name them.
    std::vector<std::string> memberNames(hid_t group);
    // Where an object lies in the file: what tells its parts apart.
    std::uint64_t address(hid_t obj) const;
    std::uint64_t points(hid_t space) const;
    Dims dims(hid_t space) const;

    // Before a part of the file is allocated for: `bytes`, which its stored
    // bytes were found to hold; the memory asked for them, refused naming the
    // variable.
    void require(double bytes);

    [[noreturn]] void damaged(const std::string& why) const;
    [[noreturn]] void cannot() const;

private:
    const std::string& path_;
    AddressSpaceHold hold_;
    Hid file_, lapl_, root_;
    std::string current_;
};

// A group's links in HDF5's order, found in one pass; of the root group
// (`variables`) only those that can be variables.
struct Links {
    std::vector<std::string> names;
    bool tooLong = false;  // a name beyond kMostNameBytes: the listing stopped there
    bool failed = false;
};
Links links(hid_t group, bool variables);

}  // namespace veld::mat73

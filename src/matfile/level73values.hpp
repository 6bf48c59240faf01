#pragma once
// The values of a v7.3 file's parts, read once their headers are known:
// numbers widened to doubles, texts from UTF-16, sparse matrices from their
// column starts, rows and values, and cells and records through the
// references they hold, followed only into the file's "#refs#" group, never
// into one part twice and never deeper than 64.
#include <hdf5.h>

#include <cstdint>
#include <optional>
#include <unordered_set>

#include "matfile/level73file.hpp"
#include "matfile/level73header.hpp"
#include "matfile/value.hpp"

namespace veld::mat73 {

class Values {
public:
    explicit Values(File& file) : file_(file) {}

    // The value of a variable of the root group.
    MatValue variable(hid_t obj, const Header& h);

private:
    MatValue value(hid_t obj, const Header& h, int depth);
    MatValue part(hid_t obj, int depth);
    MatValue dense(hid_t dset, const Header& h);
    MatValue text(hid_t dset, const Header& h);
    MatValue sparse(hid_t group, const Header& h);
    MatValue cell(hid_t dset, const Header& h, int depth);
    MatValue records(hid_t obj, const Header& h, int depth);

    void numbers(hid_t dset, const std::string& klass, double* out, std::uint64_t n);
    template <class T>
    std::vector<T> column(hid_t group, const char* name, hid_t mem, std::uint64_t n);
    std::vector<hobj_ref_t> references(hid_t dset, std::uint64_t n);
    const std::unordered_set<std::uint64_t>& referable();
    MatValue referred(hid_t from, hobj_ref_t ref, int depth);
    void enter(hid_t obj);
    std::uint64_t count(const Header& h) const;

    File& file_;
    // the containers read in the current variable
    std::unordered_set<std::uint64_t> visited_;
    // the addresses of the parts in "#refs#", the only ones a reference may name
    std::optional<std::unordered_set<std::uint64_t>> refs_;
};

}  // namespace veld::mat73

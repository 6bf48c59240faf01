#pragma once
// The option records FOR, INV and MAL as MAT structs: fields in the records'
// order, absent fields left out. Reading takes the fields it knows, ignores
// others and checks each one's class and shape.
#include "matfile/matfile.hpp"
#include "base/options.hpp"

namespace veld {

MatStruct toMat(const ForOptions& o);
MatStruct toMat(const InvOptions& o);
MatStruct toMat(const MalOptions& o);

ForOptions forOptionsFromMat(const MatRef& r);
InvOptions invOptionsFromMat(const MatRef& r);
MalOptions malOptionsFromMat(const MatRef& r);

// Replaces the records of those of FOR, INV and MAL that vars holds, after all
// of them were read: a faulty one leaves every record as it was.
void optionsFromMat(const MatVars& vars, ForOptions& FOR, InvOptions& INV, MalOptions& MAL);

}  // namespace veld

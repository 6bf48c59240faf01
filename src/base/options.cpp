/*
 * Builds the option records the interactive program starts with; a field not assigned here stays
 * empty, which leaves its default to the consumer.
 */
#include "base/options.hpp"

namespace veld {

ForOptions ForOptions::startValues() {
    ForOptions f;
    f.rand = 4;
    f.prolong = 4;
    f.zusatz = 2;
    f.method = 0;
    f.refine = 0;
    f.zref = 1;
    f.fillup = 1;
    return f;
}

InvOptions InvOptions::startValues() {
    InvOptions i;
    i.redu = 0;
    i.mitschicht = 0;
    i.method = 0;
    // Above 1 means a fixed lambda; 1 would select the L-curve.
    i.auto_ = 2;
    i.mico = 0.4;
    i.lam = 30;
    i.lolo = 1;
    i.glob = 1;
    i.linesearch = 1;
    i.blocky = 0;
    i.robust = 0;
    i.rbzfak = 0.3;
    i.lbound = 0;
    i.const_ = 1;
    i.weight = 1;
    i.spsens = 0;
    return i;
}

MalOptions MalOptions::startValues() {
    MalOptions m;
    m.cauto = 1;
    m.cmap = 0;
    m.clog = 1;
    m.xdir = 0;
    // Present but empty, so value_or returns this empty list and not the consumer's fallback.
    m.cont = std::vector<double>{};
    m.elec = 0;
    m.style = 0;
    m.showgrid = 0;
    m.high = 1;
    m.alpha = 1;
    return m;
}

}  // namespace veld

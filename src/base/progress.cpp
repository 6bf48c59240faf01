#include "base/progress.hpp"

namespace veld {

Progress& noProgress() {
    static Progress inert;
    return inert;
}

}  // namespace veld

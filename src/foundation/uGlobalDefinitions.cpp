#include "foundation/uGlobalDefinitions.h"

namespace telvar {

TRec_GV GV;

} // namespace telvar

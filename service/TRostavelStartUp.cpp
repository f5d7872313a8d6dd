#include "service/TRostavel.h"

namespace rostavel {
} // namespace rostavel

#pragma once

#include "platform/error/Exception.h"

namespace rostavel::registry {

// Failures of the key store: "Invalid data type for '%s'", "Failed to set
// data for '%s'", and a key file that cannot be read or parsed.
class RegistryError : public Exception {
public:
    using Exception::Exception;
};

// A key file that is not valid registry-export syntax (the message names the
// file and the line), or one too large to be a key file.
class RegistryFormatError : public RegistryError {
public:
    using RegistryError::RegistryError;
};

} // namespace rostavel::registry

// What the caller's terminal understands, both ways: the encoder for what
// goes out, the key reader for what comes in.
#pragma once

#include "terminal/encoder.h"
#include "terminal/keys.h"

// The PDF tools as plain work on paths: merge, extract and split, optimise,
// rotate, unlock and protect, each in the file of its name (security.h for
// the last two), the first three on the shared page copying (page_copy.h).
// They know nothing of HTTP; every step runs under the given context.
// Each takes the input's validated document where there is one (it is then
// the tool's, and changed by it) and otherwise opens the path with the
// password given for it. What they make keeps the input's protection (its
// passwords and permissions), but for unlockPDF and protectPDF, which exist
// to change it.
#pragma once

#include "pdf/merge.h"
#include "pdf/optimize.h"
#include "pdf/rotate.h"
#include "pdf/security.h"
#include "pdf/split.h"

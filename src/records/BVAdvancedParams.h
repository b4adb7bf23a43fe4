#pragma once

#include "records/iBVData.h"

// The single values of a command's answer: a record of the same shape and operations as a row.
class BVAdvancedParams : public iBVData {};

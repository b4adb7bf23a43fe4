#pragma once
// The whole COM-shaped platform layer: include this one header.

#include "platform/com/Bstr.h"
#include "platform/com/BstrT.h"
#include "platform/com/ByteArray.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComError.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ComTypes.h"
#include "platform/com/EnumVariant.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/com/VariantConvert.h"
#include "platform/com/VariantT.h"

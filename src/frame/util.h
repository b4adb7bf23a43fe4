#pragma once
// The shared text, encoding, identifier, timing and download-head helpers.

#include "frame/DownloadHeads.h"
#include "frame/Encoding.h"
#include "frame/ResourceStrings.h"
#include "frame/SafeArrayBytes.h"
#include "frame/StringUtil.h"
#include "frame/TextConversion.h"
#include "frame/TimeText.h"
#include "frame/Timer.h"
#include "frame/UniqueId.h"

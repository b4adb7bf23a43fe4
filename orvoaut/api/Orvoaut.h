#pragma once
// The automation component stand-in's interfaces, with the whole COM layer: include this one header.

#include "orvoaut/ByteChunks.h"
#include "orvoaut/ClassIds.h"
#include "orvoaut/IOrvoCollection.h"
#include "orvoaut/IOrvoParams.h"
#include "orvoaut/IOrvoResultSet.h"
#include "orvoaut/IOrvoServerObject.h"
#include "orvoaut/IOrvoSettingsStorage.h"
#include "orvoaut/OrvoErrors.h"
#include "orvoaut/Registration.h"
#include "platform/com/Com.h"

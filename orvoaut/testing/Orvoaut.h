#pragma once
// The automation component stand-in's interfaces with the whole COM layer and the server's registration, for
// tests and benchmarks: include this one header.

#include "orvoaut/api/ClassIds.h"
#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/api/IOrvoParams.h"
#include "orvoaut/api/IOrvoResultSet.h"
#include "orvoaut/api/IOrvoServerObject.h"
#include "orvoaut/api/IOrvoSettingsStorage.h"
#include "orvoaut/api/OrvoErrors.h"
#include "orvoaut/server/ByteChunks.h"
#include "orvoaut/server/Registration.h"
#include "platform/com/Com.h"

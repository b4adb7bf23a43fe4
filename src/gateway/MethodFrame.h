#pragma once
// The frame of every gateway method that works through automation objects:
//
//   void OrvoautDecorator::RunTask(std::string taskId, std::string key) {
//       IOrvoTasksPtr oTasks;
//       GW_CREATE_INSTANCE(oTasks, "orvoaut.OrvoTasks");   // guarded creation step (ComStep.h)
//       bindToKey(oTasks, key);                            // or bindToMain(oTasks), directly after it
//       oTasks->RunTask(...);                              // component calls: their _com_error leaves as is
//   }
//
// Objects are local smart pointers, released in reverse order also when an error leaves the method.
// Containers ("orvoaut.OrvoParams", "orvoaut.OrvoCollection") stay unbound. Items and records that
// come back as VARIANTs are taken as objects with gateway::objectOf (VariantObjects.h). Only the catch
// regions a method documents exist; nothing else is caught.

#include "gateway/ComStep.h"
#include "gateway/OrvoautDecorator.h"
#include "gateway/VariantObjects.h"

#pragma once
// Resource identifiers of the native Windows window, shared by its resource
// script (molvar_bsl.rc) and its code.
#define IDI_MOLVAR 1

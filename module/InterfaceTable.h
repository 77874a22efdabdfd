// An automation class's own table of interfaces: which interface identifier
// is answered by which part of the object. The table ends with an entry whose
// identifier is null.
#pragma once

#include "compat/ComTypes.h"

class CAutomationObject;

struct InterfaceEntry {
    const IID *iid;
    // The interface pointer of the entry inside the given object.
    void *(*get)(CAutomationObject &object);
};

inline void *FindInterface(const InterfaceEntry *table, REFIID riid, CAutomationObject &object) {
    for (const InterfaceEntry *entry = table; entry != nullptr && entry->iid != nullptr; ++entry) {
        if (IsEqualGUID(*entry->iid, riid))
            return entry->get(object);
    }
    return nullptr;
}

/*
 * Owns the class factories as static objects and finds them by class identifier or index; callers
 * get pointers into this storage and must not delete them.
 */
#include "module/ServerClasses.h"

#include "module/CModbus.h"
#include "module/CZASCII.h"
#include "module/ClassIds.h"

namespace {

// Defined in this order in one unit, so built in this order.
CClassFactory modbusFactory(CLSID_CModbus, kModbusProgId, &CModbus::Create);
CClassFactory zasciiFactory(CLSID_CZASCII, kZAsciiProgId, &CZASCII::Create);

// Change kCount together with this list: too few entries would leave null pointers that the loops
// dereference.
CClassFactory *const kFactories[ServerClasses::kCount] = {&modbusFactory, &zasciiFactory};

} // namespace

namespace ServerClasses {

CClassFactory *Find(REFCLSID clsid) noexcept {
    for (CClassFactory *factory : kFactories) {
        if (IsEqualGUID(factory->Clsid(), clsid))
            return factory;
    }
    return nullptr;
}

bool AnyFactoryReferenced() noexcept {
    for (const CClassFactory *factory : kFactories) {
        if (factory->IsReferenced())
            return true;
    }
    return false;
}

// The index is not checked and must lie between 0 and kCount - 1.
CClassFactory &At(int index) noexcept {
    return *kFactories[index];
}

} // namespace ServerClasses

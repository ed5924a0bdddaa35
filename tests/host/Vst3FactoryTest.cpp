// Reads the plug-in factory straight from the bundle's shared library with the VST3 SDK's own interfaces:
// these are the bytes a host stores in its projects, so they must never change.
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <string>

using namespace Steinberg;

namespace
{
std::string libraryPath()
{
    // Adjacent string literals join at compile time, so KORVI_VST3_ARCHITECTURE must expand to a
    // string literal; the path points at the shared library inside the bundle's Contents folder,
    // under a folder named after that architecture followed by "-linux".
    return korvi::test::vst3Bundle().toStdString() + "/Contents/" KORVI_VST3_ARCHITECTURE "-linux/Korvi.so";
}

// Builds a 16-byte class ID: the two words fill bytes 0 to 7, most significant byte first, and
// bytes 8 to 15 hold the same eight fixed characters for every ID this file builds.
std::array<unsigned char, 16> classId (unsigned word1, unsigned word2)
{
    std::array<unsigned char, 16> id {};
    for (int i = 0; i < 4; ++i)
    {
        // The shifts run 24, 16, 8, 0 for i = 0 to 3, so word1 = 0xABCDEF01 gives bytes AB CD EF
        // 01; the cast keeps only the low byte of each shifted value.
        id[(size_t) i] = (unsigned char) (word1 >> (24 - 8 * i));
        id[(size_t) (4 + i)] = (unsigned char) (word2 >> (24 - 8 * i));
    }
    // Exactly eight bytes are copied, so the literal's terminating zero never lands in the ID.
    std::memcpy (id.data() + 8, "PndwKrvi", 8);
    return id;
}

// Copies a raw TUID into a std::array so that it can be compared with == against classId's result;
// it always reads exactly 16 bytes from cid.
std::array<unsigned char, 16> toArray (const TUID cid)
{
    std::array<unsigned char, 16> id {};
    std::memcpy (id.data(), cid, 16);
    return id;
}

// Opens the library as a host does: load, ModuleEntry, factory; and the reverse on the way out.
class FactoryFixture : public ::testing::Test
{
protected:
    // RTLD_NOW resolves every symbol at load, so an unresolved symbol fails at dlopen. Each ASSERT
    // ends SetUp at the first failure, and gtest then skips the test body, which can leave handle
    // or factory null for TearDown. ModuleEntry must succeed before GetPluginFactory is called.
    void SetUp() override
    {
        handle = dlopen (libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (handle, nullptr) << dlerror();
        auto moduleEntry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
        auto getFactory = reinterpret_cast<IPluginFactory* (*) ()> (dlsym (handle, "GetPluginFactory"));
        ASSERT_NE (moduleEntry, nullptr);
        ASSERT_NE (getFactory, nullptr);
        ASSERT_TRUE (moduleEntry (handle));
        factory = getFactory();
        ASSERT_NE (factory, nullptr);
    }

    // Undoes SetUp in reverse order: the factory reference is released while the library is still
    // loaded, then ModuleExit runs if it is exported, then the library is closed. The null checks
    // cover a SetUp that stopped early.
    void TearDown() override
    {
        if (factory != nullptr)
            factory->release();
        if (handle != nullptr)
        {
            if (auto moduleExit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                moduleExit();
            dlclose (handle);
        }
    }

    void* handle = nullptr;
    // Holds one reference, obtained in SetUp and released in TearDown.
    IPluginFactory* factory = nullptr;
};
} // namespace

TEST_F (FactoryFixture, FactoryNamesTheVendorAndAdvertisesUnicodeClassInfo)
{
    PFactoryInfo info {};
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Pendlewicke");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, 16);
}

TEST_F (FactoryFixture, ComponentAndControllerClassesKeepTheirIdentity)
{
    IPluginFactory2* factory2 = nullptr;
    // A successful queryInterface hands back a reference of its own, released at the end of the
    // test.
    ASSERT_EQ (factory->queryInterface (IPluginFactory2_iid, reinterpret_cast<void**> (&factory2)), kResultOk);

    struct Expected
    {
        std::array<unsigned char, 16> id;
        const char* category;
        // Set when a class with this ID appears in the factory. It is checked after the loop, so
        // an expected class that never appears still fails the test.
        bool found = false;
    };
    Expected expected[] = { { classId (0xABCDEF01, 0x9182FAEB), "Audio Module Class" },
                            { classId (0xABCDEF01, 0x1234ABCD), "Component Controller Class" } };

    for (int32 i = 0; i < factory2->countClasses(); ++i)
    {
        PClassInfo2 info {};
        ASSERT_EQ (factory2->getClassInfo2 (i, &info), kResultOk);
        bool known = false;
        for (auto& cls : expected)
        {
            if (toArray (info.cid) != cls.id)
                continue;
            SCOPED_TRACE (cls.category);
            // Marks the class as expected. A class whose ID matches neither entry is checked below
            // as the compatibility class instead.
            known = cls.found = true;
            EXPECT_STREQ (info.category, cls.category);
            EXPECT_STREQ (info.name, "Korvi");
            EXPECT_STREQ (info.vendor, "Pendlewicke");
            EXPECT_STREQ (info.version, "1.0.3");
            EXPECT_STREQ (info.subCategories, "Fx");
            EXPECT_STREQ (info.sdkVersion, kVstVersionString);
            EXPECT_EQ (info.cardinality, PClassInfo::kManyInstances);
            EXPECT_EQ (info.classFlags, 0u);
        }
        // The framework's client adds one class of its own for hosts that move projects between formats.
        if (! known)
        {
            EXPECT_STREQ (info.category, "Plugin Compatibility Class");
        }
    }
    for (const auto& cls : expected)
        EXPECT_TRUE (cls.found) << cls.category;
    factory2->release();
}

// Hosts list the plug-in's one program, and the SDK's validator rejects a program without a name. The controller
// learns about the program once it is connected to its component, as a host connects them.
TEST_F (FactoryFixture, ControllerPublishesOneNamedProgram)
{
    // createInstance takes a TUID, so the std::array is first copied into one.
    auto create = [this] (const std::array<unsigned char, 16>& id, const TUID iid, void** object) {
        TUID cid;
        std::memcpy (cid, id.data(), 16);
        return factory->createInstance (cid, iid, object);
    };
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    ASSERT_EQ (create (classId (0xABCDEF01, 0x9182FAEB), Vst::IComponent_iid, reinterpret_cast<void**> (&component)),
               kResultOk);
    ASSERT_EQ (create (classId (0xABCDEF01, 0x1234ABCD), Vst::IEditController_iid, reinterpret_cast<void**> (&controller)),
               kResultOk);
    // Both objects are initialised with no host context.
    ASSERT_EQ (component->initialize (nullptr), kResultOk);
    ASSERT_EQ (controller->initialize (nullptr), kResultOk);

    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    ASSERT_EQ (component->queryInterface (Vst::IConnectionPoint_iid, reinterpret_cast<void**> (&componentPoint)),
               kResultOk);
    ASSERT_EQ (controller->queryInterface (Vst::IConnectionPoint_iid, reinterpret_cast<void**> (&controllerPoint)),
               kResultOk);
    componentPoint->connect (controllerPoint);
    controllerPoint->connect (componentPoint);

    Vst::IUnitInfo* units = nullptr;
    ASSERT_EQ (controller->queryInterface (Vst::IUnitInfo_iid, reinterpret_cast<void**> (&units)), kResultOk);
    EXPECT_EQ (units->getProgramListCount(), 1);
    Vst::ProgramListInfo list {};
    EXPECT_EQ (units->getProgramListInfo (0, list), kResultTrue);
    EXPECT_EQ (list.programCount, 1);
    Vst::String128 name {};
    EXPECT_EQ (units->getProgramName (list.id, 0, name), kResultTrue);
    // name is zero-initialised, so the u16string ends at the first zero char16 after whatever
    // getProgramName wrote.
    EXPECT_EQ (std::u16string (reinterpret_cast<const char16_t*> (name)), u"Default");

    // Teardown reverses the setup: connections are dropped before their points are released, and
    // each object is terminated before its last release.
    units->release();
    componentPoint->disconnect (controllerPoint);
    controllerPoint->disconnect (componentPoint);
    componentPoint->release();
    controllerPoint->release();
    controller->terminate();
    component->terminate();
    controller->release();
    component->release();
}

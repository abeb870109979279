# Library and benchmark sources compiled on their own, not in a unity file
# (see zy_unity_alone in Zy.cmake), and why: found from the objects and the
# header dependencies of a build without library unity files.

# Most: a header whose checks name the compiled file (__BASE_FILE__), which
# fails to compile in a library unity file.
set(base_file "whose checks name the compiled file (__BASE_FILE__)")

zy_unity_alone(cfgvalues REASON "most sources read ZySharedPtr.hpp, ${base_file}; the few others gain nothing")
zy_unity_alone(orvexcore REASON "reads ZyIOSocket.hpp, ZySharedPtr.hpp, ${base_file}"
  SOURCES framework/model/src/ZyApplication.cpp framework/model/src/ZyComponent.cpp
    framework/model/src/ZyComponentEvent.cpp framework/model/src/ZyComponentMux.cpp
    framework/model/src/ZyComponentRegistry.cpp framework/model/src/ZyDSIStartupOptions.cpp
    framework/model/src/ZyDebug.cpp framework/model/src/ZyMemoryTracer.cpp
    framework/model/src/ZyProxyBase.cpp framework/model/src/ZyProxyBaseTs.cpp
    framework/model/src/ZyProxyMux.cpp framework/model/src/ZyRegisterProxyBase.cpp
    framework/model/src/ZyRegisterStubBase.cpp framework/model/src/ZyRootServiceStub.cpp
    framework/model/src/ZyServiceEvents.cpp framework/model/src/ZyServiceThread.cpp
    framework/model/src/ZyServices.cpp framework/model/src/ZyStubBase.cpp
    framework/runtime/src/ZyApplicationManager.cpp framework/runtime/src/ZyDispatcher.cpp
    framework/runtime/src/ZyEvent.cpp framework/runtime/src/ZyInterThreadComm.cpp
    framework/runtime/src/ZyJobExecutor.cpp framework/runtime/src/ZyPOSIXDevice.cpp
    framework/runtime/src/ZyPOSIXServerThread.cpp framework/runtime/src/ZyReceiverThread.cpp
    framework/runtime/src/ZySenderThread.cpp framework/runtime/src/ZyTimer.cpp
    framework/runtime/src/ZyTraceThread.cpp framework/runtime/src/ZyWorkerThread.cpp
    framework/transport/src/ZyDSIBaseThread.cpp framework/transport/src/ZyDSIChildForwarder.cpp
    framework/transport/src/ZyDSICommunicationData.cpp
    framework/transport/src/ZyDSIIPCReceiverThread.cpp framework/transport/src/ZyDSIIStream.cpp
    framework/transport/src/ZyDSIOFStream.cpp framework/transport/src/ZyDSIOStream.cpp
    framework/transport/src/ZyDSIReceiverThread.cpp framework/transport/src/ZyDSISendEvent.cpp
    framework/transport/src/ZyDSISenderConnections.cpp framework/transport/src/ZyDSISenderRegistration.cpp
    framework/transport/src/ZyDSISenderThread.cpp
    framework/transport/src/ZyDSITCPIPReceiverThread.cpp framework/transport/src/ZyNameregistry.cpp
    framework/transport/src/ZyOrvexTCPSocket.cpp framework/transport/src/ZyTCPSocket.cpp)
zy_unity_alone(orvexcore REASON "has its own sHooks with internal linkage"
  SOURCES framework/runtime/src/ZyWatchdogHandler.cpp)
zy_unity_alone(orvexcore REASON "has its own CMD_CHUNK, CMD_LAST_CHUNK with internal linkage"
  SOURCES framework/runtime/src/ZyIPCOStream.cpp)
zy_unity_alone(plat REASON "has its own nowNs with internal linkage"
  SOURCES platform/src/plat_rwlock.cpp)
zy_unity_alone(plat REASON "sets the handler types of plat/resmgr.h through plat/iofunc.h, which must come first"
  SOURCES platform/src/rm_iofunc.cpp)
zy_unity_alone(sortkey_asia REASON "most sources read ZySharedPtr.hpp, ${base_file}; the few others gain nothing")
zy_unity_alone(sortkey_icu40 REASON "reads ZyScopedPtr.hpp, ZySharedPtr.hpp, ${base_file}")
zy_unity_alone(sqlstore_client REASON "reads ZySharedPtr.hpp, ${base_file}")
zy_unity_alone(sqlstore_client_core REASON "reads ZySharedPtr.hpp, ${base_file}")
zy_unity_alone(sqlstore_orvexclient REASON "reads ZySharedPtr.hpp, ${base_file}")
zy_unity_alone(sqlstore_values REASON "reads ZySharedPtr.hpp, ${base_file}")
zy_unity_alone(sqlstoreconfig REASON "reads ZySharedPtr.hpp, ${base_file}")
zy_unity_alone(svclink REASON "most sources read ZyIOSocket.hpp, ZySharedPtr.hpp, ${base_file}; the few others gain nothing")
zy_unity_alone(svclink_statistics REASON "reads ZySharedPtr.hpp, ${base_file}")
zy_unity_alone(svclink_tap REASON "reads ZySharedPtr.hpp, ${base_file}")
zy_unity_alone(dms_client_bench REASON "its two sources are the two builds of the client facade, whose classes share names")
zy_unity_alone(most_ringstack REASON "reads ZySharedPtr.hpp (through the framework's event headers), ${base_file}")

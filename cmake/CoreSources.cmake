# The plain C++ core: util, model, the link's plain decisions, the transfers'
# steps and the image file. No Qt. One list, relative to src/, for every build
# that compiles the core: the program's (tovaldrin_core), the fuzzers' (with
# their instrumentation) and the Windows core test.
set(TOVALDRIN_CORE_SOURCES
    util/HexText.cpp
    util/LocalClock.cpp
    util/SystemError.cpp
    model/ReceiverSlot.cpp
    model/ReportDecoder.cpp
    model/SettingsMessage.cpp
    model/DriveC.cpp
    model/DataFolderLock.cpp
    model/SettingsFile.cpp
    link/ReceivePath.cpp
    transfers/FirmwareImage.cpp
    transfers/FirmwareUpdate.cpp
    transfers/SettingsUpload.cpp
)
# One backend per platform: the system's error texts, drive C:, the data
# folder's lock, the settings file's save and the firmware image file.
if(WIN32)
    list(APPEND TOVALDRIN_CORE_SOURCES
        util/SystemErrorWin.cpp
        model/DriveCWin.cpp
        model/DataFolderLockWin.cpp
        model/SettingsFileWin.cpp
        transfers/FirmwareImageWin.cpp
    )
else()
    list(APPEND TOVALDRIN_CORE_SOURCES
        util/SystemErrorPosix.cpp
        model/DriveCPosix.cpp
        model/DataFolderLockPosix.cpp
        model/SettingsFilePosix.cpp
        transfers/FirmwareImagePosix.cpp
    )
endif()

# Adds the static library name built from the core's sources in srcDir.
function(tovaldrin_add_core name srcDir)
    list(TRANSFORM TOVALDRIN_CORE_SOURCES PREPEND ${srcDir}/ OUTPUT_VARIABLE sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${srcDir})
endfunction()

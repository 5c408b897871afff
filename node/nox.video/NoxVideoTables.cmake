# NoxVideoTables: the USB vendor and status text tables of the video family (NoxUsbVendor_getText,
# NoxOsStatus_getText). Included from the capture layer's build; any other folder that wants the target
# may include this file too (the guard makes a second inclusion harmless).
# The vendor table source is generated: run tools/generate_usb_vendors.py after updating usb.ids.
if(NOT TARGET NoxVideoTables)
    glimmerpane_library(NoxVideoTables SHARED
        ${CMAKE_CURRENT_LIST_DIR}/NoxUsbVendor.cpp
        ${CMAKE_CURRENT_LIST_DIR}/NoxUsbVendorTable.cpp
        ${CMAKE_CURRENT_LIST_DIR}/NoxOsStatus.cpp
    )
endif()

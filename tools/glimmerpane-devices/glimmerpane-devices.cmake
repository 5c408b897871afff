# glimmerpane-devices: lists the capture devices and their formats, so a user can pick a device.
if(NOT TARGET glimmerpane-devices)
    add_executable(glimmerpane-devices ${CMAKE_CURRENT_LIST_DIR}/GlimmerpaneDevices.cpp)
    target_include_directories(glimmerpane-devices PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(glimmerpane-devices PRIVATE NoxCapture NoxVideoTables glimmerpane_warnings)
    install(TARGETS glimmerpane-devices RUNTIME DESTINATION bin)
endif()

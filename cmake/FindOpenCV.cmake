# find_package(OpenCV [COMPONENTS ...]) for machines with only the OpenCV module packages.
#
# Debian ships OpenCV's own CMake files in libopencv-dev, whose dependencies pull in every
# module and, through the viz module, VTK and OpenMPI (hundreds of megabytes). We install only
# the modules we use and find them here: OpenCV's own configuration when it is installed,
# otherwise one imported target per component (opencv_<name>) made from the module's library
# and the headers. Sets OpenCV_FOUND, OpenCV_LIBS and OpenCV_INCLUDE_DIRS as OpenCV does.
set(_orvane_cv_components ${OpenCV_FIND_COMPONENTS})
if(NOT _orvane_cv_components)
  # Without components: every module whose library is installed.
  set(_orvane_cv_components core imgproc imgcodecs features2d flann calib3d video photo objdetect ml highgui
                            videoio ximgproc xphoto)
  set(_orvane_cv_optional TRUE)
endif()

find_package(OpenCV CONFIG QUIET COMPONENTS ${OpenCV_FIND_COMPONENTS})
if(OpenCV_FOUND)
  return()
endif()

find_path(OpenCV_CORE_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)
find_path(OpenCV_CONFIG_INCLUDE_DIR opencv2/cvconfig.h PATH_SUFFIXES opencv4 ${CMAKE_LIBRARY_ARCHITECTURE}/opencv4)
set(OpenCV_INCLUDE_DIRS ${OpenCV_CORE_INCLUDE_DIR})
if(OpenCV_CONFIG_INCLUDE_DIR)
  list(APPEND OpenCV_INCLUDE_DIRS ${OpenCV_CONFIG_INCLUDE_DIR})
endif()

set(OpenCV_LIBS)
set(_orvane_cv_missing)
foreach(c ${_orvane_cv_components})
  if(NOT TARGET opencv_${c})
    find_library(OpenCV_${c}_LIBRARY NAMES opencv_${c})
    if(OpenCV_${c}_LIBRARY AND OpenCV_CORE_INCLUDE_DIR)
      add_library(opencv_${c} SHARED IMPORTED GLOBAL)
      set_target_properties(opencv_${c} PROPERTIES
          IMPORTED_LOCATION ${OpenCV_${c}_LIBRARY}
          INTERFACE_INCLUDE_DIRECTORIES "${OpenCV_INCLUDE_DIRS}")
    endif()
  endif()
  if(TARGET opencv_${c})
    list(APPEND OpenCV_LIBS opencv_${c})
  elseif(NOT _orvane_cv_optional)
    list(APPEND _orvane_cv_missing ${c})
  endif()
endforeach()

include(FindPackageHandleStandardArgs)
set(_orvane_cv_ok TRUE)
if(_orvane_cv_missing OR NOT OpenCV_LIBS)
  set(_orvane_cv_ok FALSE)
endif()
find_package_handle_standard_args(OpenCV
    REQUIRED_VARS OpenCV_CORE_INCLUDE_DIR _orvane_cv_ok
    REASON_FAILURE_MESSAGE "OpenCV modules not installed: ${_orvane_cv_missing} (see scripts/install-deps.sh)")
unset(_orvane_cv_components)
unset(_orvane_cv_optional)
unset(_orvane_cv_missing)
unset(_orvane_cv_ok)

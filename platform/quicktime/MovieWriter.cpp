#include "platform/quicktime/MovieWriter.h"

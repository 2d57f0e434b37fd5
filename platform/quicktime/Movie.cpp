#include "platform/quicktime/Movie.h"

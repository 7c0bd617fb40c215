#pragma once

#define _PW_CONCAT_2(a, b) a##b
#define PW_CONCAT(a, b) _PW_CONCAT_2(a, b)

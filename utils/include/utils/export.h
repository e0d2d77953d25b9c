/* SPDX-License-Identifier: MIT */
/* Visibility of the names that libutils exports. */
#ifndef UTILS_EXPORT_H
#define UTILS_EXPORT_H

#if defined(__GNUC__)
#define UTILS_API __attribute__((visibility("default")))
#else
#define UTILS_API
#endif

#endif

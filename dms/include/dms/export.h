/* SPDX-License-Identifier: MIT */
/* Visibility of the names that libdms exports. */
#ifndef DMS_EXPORT_H
#define DMS_EXPORT_H

#if defined(__GNUC__)
#define DMS_API __attribute__((visibility("default")))
#else
#define DMS_API
#endif

#endif

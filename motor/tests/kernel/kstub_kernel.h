/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Host stand-in for the kernel calls the pan-tilt module makes. The module's
 * sources include <linux/...> headers from include/, each of which pulls in
 * this one file (KSTUB_LINUX_4_4 selects the 4.4 forms of what changed). Behaviour lives in kstub.cpp: a virtual clock that drives
 * the step timer, recorded GPIO writes, work items run as simulated kernel
 * threads, and failures that tests can inject (kstub.h).
 */
#ifndef KSTUB_KERNEL_H
#define KSTUB_KERNEL_H

#include <limits.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifdef __cplusplus
/* "class" is a C++ keyword; the implementation calls it kstub_class. */
#define class kstub_class
extern "C" {
#endif

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;
typedef u8 __u8;
typedef s8 __s8;
typedef u16 __u16;
typedef s16 __s16;
typedef u32 __u32;
typedef s32 __s32;
typedef unsigned short ushort;
/* Renamed: the C library may have its own dev_t in scope. */
typedef u32 kstub_dev_t;
#define dev_t kstub_dev_t
typedef unsigned int gfp_t;

#define __user
#define __init
#define __exit

/* compiler.h */
#define READ_ONCE(x) (*(const volatile __typeof__(x) *)&(x))
#define WRITE_ONCE(x, v) do { *(volatile __typeof__(x) *)&(x) = (v); } while (0)

/* kernel.h */
#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define container_of(ptr, type, member) \
	((type *)((char *)(ptr) - offsetof(type, member)))
#ifndef __cplusplus
#define abs(x) ((x) < 0 ? -(x) : (x))
#endif
#define min_t(type, a, b) ((type)(a) < (type)(b) ? (type)(a) : (type)(b))
#define max_t(type, a, b) ((type)(a) > (type)(b) ? (type)(a) : (type)(b))
#define clamp_t(type, val, lo, hi) min_t(type, max_t(type, val, lo), hi)
#define S16_MAX ((s16)32767)
#define S16_MIN ((s16)(-S16_MAX - 1))

#define KERN_SOH "\001"
#define KERN_ERR KERN_SOH "3"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEFAULT KERN_SOH "d"
int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#define pr_err(fmt, ...) printk(KERN_ERR fmt, ##__VA_ARGS__)
#define pr_info(fmt, ...) printk(KERN_INFO fmt, ##__VA_ARGS__)

/* errno.h: the host's values, plus the kernel-internal one */
#ifndef EINVAL
#define EIO 5
#define ENOMEM 12
#define EACCES 13
#define EFAULT 14
#define EBUSY 16
#define EEXIST 17
#define ENODEV 19
#define EINVAL 22
#define ENOTTY 25
#endif
#define ERESTARTSYS 512
#define ENOIOCTLCMD 515
#define EPROBE_DEFER 517

/* ioctl.h: number, type, size and direction packed into 32 bits */
#define _IOC_NONE 0U
#define _IOC_WRITE 1U
#define _IOC_READ 2U
#define _IOC(dir, type, nr, size) \
	(((dir) << 30) | ((unsigned int)(size) << 16) | ((type) << 8) | (nr))
#define _IO(type, nr) _IOC(_IOC_NONE, (type), (nr), 0)
#define _IOR(type, nr, t) _IOC(_IOC_READ, (type), (nr), sizeof(t))
#define _IOW(type, nr, t) _IOC(_IOC_WRITE, (type), (nr), sizeof(t))
#define _IOC_NR(cmd) ((cmd) & 0xff)
#define _IOC_TYPE(cmd) (((cmd) >> 8) & 0xff)

/* version.h: the 6.1 interfaces, or with KSTUB_LINUX_4_4 those of 4.4 */
#define KERNEL_VERSION(a, b, c) (((a) << 16) + ((b) << 8) + (c))
#ifdef KSTUB_LINUX_4_4
#define LINUX_VERSION_CODE KERNEL_VERSION(4, 4, 0)
#else
#define LINUX_VERSION_CODE KERNEL_VERSION(6, 1, 0)
#endif

/* err.h */
#define MAX_ERRNO 4095
static inline void *ERR_PTR(long error) { return (void *)error; }
static inline long PTR_ERR(const void *ptr) { return (long)ptr; }
static inline bool IS_ERR(const void *ptr)
{
	return (unsigned long)ptr >= (unsigned long)-MAX_ERRNO;
}

/* math64.h; snprintf() is the C library's */
static inline s64 div64_s64(s64 dividend, s64 divisor) { return dividend / divisor; }

/* module.h, moduleparam.h */
struct module {
	int unused;
};
extern struct module kstub_this_module;
#define THIS_MODULE (&kstub_this_module)
#define MODULE_LICENSE(text) extern int kstub_module_license_unused
#define MODULE_DESCRIPTION(text) extern int kstub_module_description_unused
#define module_init(fn) \
	int kstub_module_init(void) { return fn(); } extern int kstub_init_unused
#define module_exit(fn) \
	void kstub_module_exit(void) { fn(); } extern int kstub_exit_unused

enum kstub_param_type { KSTUB_PARAM_int, KSTUB_PARAM_ushort, KSTUB_PARAM_short, KSTUB_PARAM_charp };
void kstub_param_register(const char *name, void *value, enum kstub_param_type type,
			  size_t size);
/* Registered before main() so that tests can set parameters by name. */
#define module_param_named(name, value, type, perm) \
	static void __attribute__((constructor)) kstub_param_##name(void) \
	{ kstub_param_register(#name, &(value), KSTUB_PARAM_##type, sizeof(value)); } \
	extern int kstub_param_unused_##name
void kstub_param_describe(const char *name, const char *text);
#define MODULE_PARM_DESC(name, text) \
	static void __attribute__((constructor)) kstub_param_desc_##name(void) \
	{ kstub_param_describe(#name, text); } \
	extern int kstub_param_desc_unused_##name

/* slab.h */
#define GFP_KERNEL 0U
void *kzalloc(size_t size, gfp_t flags);
void kfree(const void *ptr);

/* fs.h, cdev.h, kdev_t.h */
#define MINORBITS 20
#define MKDEV(major, minor) (((dev_t)(major) << MINORBITS) | (minor))
#define MAJOR(dev) ((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned int)((dev) & ((1U << MINORBITS) - 1)))
#ifndef O_ACCMODE
#define O_ACCMODE 3
#define O_RDONLY 0
#define O_WRONLY 1
#define O_RDWR 2
#endif

struct cdev;
struct inode {
	struct cdev *i_cdev;
};
struct file {
	unsigned int f_flags;
	void *private_data;
};
struct file_operations {
	struct module *owner;
	int (*open)(struct inode *inode, struct file *file);
	int (*release)(struct inode *inode, struct file *file);
	long (*unlocked_ioctl)(struct file *file, unsigned int cmd, unsigned long arg);
};
struct cdev {
	struct module *owner;
	const struct file_operations *ops;
	dev_t dev;
	unsigned int count;
};
int register_chrdev_region(dev_t from, unsigned int count, const char *name);
int alloc_chrdev_region(dev_t *dev, unsigned int baseminor, unsigned int count,
			const char *name);
void unregister_chrdev_region(dev_t from, unsigned int count);
void cdev_init(struct cdev *cdev, const struct file_operations *fops);
int cdev_add(struct cdev *cdev, dev_t dev, unsigned int count);
void cdev_del(struct cdev *cdev);

/* device.h: class_create keeps its pre-6.4 form, a macro with an owner */
struct class;
struct device;
struct class *kstub_class_create(const char *name);
#define class_create(owner, name) kstub_class_create(name)
void class_destroy(struct class *cls);
struct device *device_create(struct class *cls, struct device *parent, dev_t devt,
			     void *drvdata, const char *fmt, ...)
	__attribute__((format(printf, 5, 6)));
void device_destroy(struct class *cls, dev_t devt);

/* mutex.h */
struct mutex {
	void *owner;
	const char *name;
};
void kstub_mutex_init(struct mutex *lock, const char *name);
#define mutex_init(lock) kstub_mutex_init((lock), #lock)
void mutex_lock(struct mutex *lock);
int mutex_trylock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);

/* spinlock.h: one processor; a held lock is never met again, it deadlocks */
typedef struct {
	int held;
	const char *name;
} spinlock_t;
void kstub_spin_init(spinlock_t *lock, const char *name);
#define spin_lock_init(lock) kstub_spin_init((lock), #lock)
/* Outside interrupt context only with interrupts disabled (irq-safe lock). */
void spin_lock(spinlock_t *lock);
void spin_unlock(spinlock_t *lock);
#define spin_lock_irqsave(lock, flags) \
	do { (flags) = kstub_irq_save(); spin_lock(lock); } while (0)
#define spin_unlock_irqrestore(lock, flags) \
	do { spin_unlock(lock); kstub_irq_restore(flags); } while (0)

/* delay.h */
void msleep(unsigned int msecs);

/* workqueue.h */
struct work_struct;
typedef void (*work_func_t)(struct work_struct *work);
struct work_struct {
	work_func_t func;
};
void kstub_init_work(struct work_struct *work, work_func_t func);
#define INIT_WORK(work, fn) kstub_init_work((work), (fn))
bool schedule_work(struct work_struct *work);
bool flush_work(struct work_struct *work);
bool cancel_work_sync(struct work_struct *work);

/* uaccess.h: access_ok() as of 5.0, or with its type argument as in 4.4 */
bool kstub_access_ok(const void *addr, unsigned long size);
#ifdef KSTUB_LINUX_4_4
#define VERIFY_READ 0
#define VERIFY_WRITE 1
#define access_ok(type, addr, size) kstub_access_ok((const void *)(addr), (size))
#else
#define access_ok(addr, size) kstub_access_ok((const void *)(addr), (size))
#endif
unsigned long copy_to_user(void *to, const void *from, unsigned long n);
unsigned long copy_from_user(void *to, const void *from, unsigned long n);

/* gpio.h: the legacy number interface */
#define GPIOF_OUT_INIT_LOW 0UL
#define GPIOF_OUT_INIT_HIGH 2UL
struct gpio {
	unsigned int gpio;
	unsigned long flags;
	const char *label;
};
bool gpio_is_valid(int number);
/* gpio/consumer.h: non-NULL when a chip holds the number */
struct gpio_desc;
struct gpio_desc *gpio_to_desc(unsigned int gpio);
int gpio_cansleep(unsigned int gpio);
int gpio_request_array(const struct gpio *array, size_t num);
void gpio_free_array(const struct gpio *array, size_t num);
void gpio_set_value(unsigned int gpio, int value);

/* irqflags.h, for the spinlocks */
unsigned long kstub_irq_save(void);
void kstub_irq_restore(unsigned long flags);

/* sched/signal.h */
struct task_struct;
struct task_struct *kstub_current(void);
bool fatal_signal_pending(struct task_struct *task);

/* jiffies.h: HZ as on the board */
#define HZ 100
static inline unsigned long msecs_to_jiffies(unsigned int ms)
{
	return (ms + 1000 / HZ - 1) / (1000 / HZ);
}

/* wait.h */
typedef struct wait_queue_head {
	int initialised;
} wait_queue_head_t;
void init_waitqueue_head(wait_queue_head_t *wq);
/* Safe from interrupt context, like the kernel's. */
void wake_up_all(wait_queue_head_t *wq);
/* Sleeps on wq until woken, or killed when killable, or for timeout
 * jiffies (0: no limit); returns the jiffies left of the timeout. */
long kstub_wait_event(wait_queue_head_t *wq, long timeout, bool killable);
#define wait_event_timeout(wq, condition, timeout) ({			\
	long __left = (timeout);					\
	while (!(condition) && __left > 0)				\
		__left = kstub_wait_event(&(wq), __left, false);	\
	(condition) ? (__left > 0 ? __left : 1) : 0; })
#define wait_event_killable(wq, condition) ({				\
	int __ret = 0;							\
	while (!(condition)) {						\
		if (fatal_signal_pending(kstub_current())) {		\
			__ret = -ERESTARTSYS;				\
			break;						\
		}							\
		kstub_wait_event(&(wq), 0, true);			\
	}								\
	__ret; })

#ifdef __cplusplus
}
#undef class
#endif

#endif /* KSTUB_KERNEL_H */

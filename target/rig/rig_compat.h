/* SPDX-License-Identifier: GPL-2.0 */
/*
 * What the rig modules use of newer kernels, for 4.4, told apart by the
 * features themselves.
 */
#ifndef RIG_COMPAT_H
#define RIG_COMPAT_H

#include <linux/fs.h>
#include <linux/hardirq.h>
#include <linux/hrtimer.h>
#include <linux/seq_file.h>

/*
 * HRTIMER_MODE_REL_HARD (4.16) is an enum member, out of the preprocessor's
 * sight: Kbuild looks for it in the kernel's header.  Without it, and
 * without PREEMPT_RT, a relative timer already expires in hard interrupt.
 */
#ifdef RIG_HAVE_HRTIMER_MODE_HARD
#define RIG_HRTIMER_MODE HRTIMER_MODE_REL_HARD
#else
#define RIG_HRTIMER_MODE HRTIMER_MODE_REL
#endif

/* in_hardirq() replaced in_irq() in 5.11. */
#ifndef in_hardirq
#define in_hardirq() in_irq()
#endif

/* Read-only seq_file attributes without the 4.16 helper. */
#ifndef DEFINE_SHOW_ATTRIBUTE
#define DEFINE_SHOW_ATTRIBUTE(__name)					\
static int __name ## _open(struct inode *inode, struct file *file)	\
{									\
	return single_open(file, __name ## _show, inode->i_private);	\
}									\
									\
static const struct file_operations __name ## _fops = {			\
	.owner		= THIS_MODULE,					\
	.open		= __name ## _open,				\
	.read		= seq_read,					\
	.llseek		= seq_lseek,					\
	.release	= single_release,				\
}
#endif

#endif /* RIG_COMPAT_H */

// SPDX-License-Identifier: GPL-2.0
/*
 * dms_router: the kernel side of the message bus on netlink protocol 30.
 *
 * Registers the protocol with 32 multicast groups that unprivileged
 * processes may send to and join.  Unicast by port and group multicast are
 * done by the netlink core; every multicast is also addressed to port 0,
 * and this module takes that copy.  The copies are only counted: the counts
 * and the last copy's source and length are in debugfs dms_router/stats.
 */
#include <linux/atomic.h>
#include <linux/debugfs.h>
#include <linux/module.h>
#include <linux/netlink.h>
#include <linux/seq_file.h>
#include <linux/skbuff.h>
#include <net/net_namespace.h>
#include <net/sock.h>

#include "rig_compat.h"

#define DMS_NETLINK_PROTOCOL 30
#define DMS_NETLINK_GROUPS 32

static struct sock *router_sock;
static struct dentry *router_debugfs;
static atomic_t copies = ATOMIC_INIT(0);
static atomic_t copy_bytes = ATOMIC_INIT(0);
static atomic_t last_portid = ATOMIC_INIT(0);
static atomic_t last_len = ATOMIC_INIT(0);

static void router_input(struct sk_buff *skb)
{
	atomic_inc(&copies);
	atomic_add(skb->len, &copy_bytes);
	atomic_set(&last_portid, NETLINK_CB(skb).portid);
	atomic_set(&last_len, skb->len);
}

static int router_stats_show(struct seq_file *m, void *unused)
{
	seq_printf(m, "copies %d\nbytes %d\nlast_portid %u\nlast_len %d\n",
		   atomic_read(&copies), atomic_read(&copy_bytes),
		   (u32)atomic_read(&last_portid), atomic_read(&last_len));
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(router_stats);

static int __init router_init(void)
{
	struct netlink_kernel_cfg cfg = {
		.groups = DMS_NETLINK_GROUPS,
		.flags = NL_CFG_F_NONROOT_RECV | NL_CFG_F_NONROOT_SEND,
		.input = router_input,
	};

	router_sock = netlink_kernel_create(&init_net, DMS_NETLINK_PROTOCOL, &cfg);
	if (!router_sock) {
		pr_err("dms_router: netlink protocol %d is taken\n", DMS_NETLINK_PROTOCOL);
		return -EBUSY;
	}
	router_debugfs = debugfs_create_dir("dms_router", NULL);
	debugfs_create_file("stats", 0444, router_debugfs, NULL, &router_stats_fops);
	pr_info("dms_router: netlink protocol %d, %d groups\n",
		DMS_NETLINK_PROTOCOL, DMS_NETLINK_GROUPS);
	return 0;
}

static void __exit router_exit(void)
{
	debugfs_remove_recursive(router_debugfs);
	netlink_kernel_release(router_sock);
}

module_init(router_init);
module_exit(router_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Kernel side of the message bus on netlink protocol 30 (board rig)");

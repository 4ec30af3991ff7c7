// The built-in scripts and Makefiles: the runlevel script, the driver script and the module Makefiles.
#include "integrate/Templates.h"

// Runlevel script: init passes the runlevel entered and the one left in RUNLEVEL
// and PREVLEVEL; entering 2, 3 or 5 from outside that set starts the driver,
// leaving the set stops it.
const char* const kRunlevelScript[] = {
    "#! /bin/sh",
    "case $RUNLEVEL in",
    "\t2|3|5) loadcapi=Y;;",
    "\t*) loadcapi=N;;",
    "esac",
    "",
    "case $PREVLEVEL in",
    "\t2|3|5) unloadcapi=Y;;",
    "\t*) unloadcapi=N;;",
    "esac",
    "",
    "case $loadcapi$unloadcapi in",
    "\tYN) ##OEMPATH##/runcapi.rc start;;",
    "\tNY) ##OEMPATH##/runcapi.rc stop;;",
    "esac",
    nullptr,
};

// Driver start and stop script in the installation directory. The device node
// is opened to the uucp group only, as the udev rules do; the mode is set before
// the group so that it is never world-accessible, even where the group is missing.
const char* const kDriverScript[] = {
    "#! /bin/sh",
    "case \"$1\" in",
    "\tstart) if [ ! -d /dev/capi ]; then",
    "\t\t\tmkdir /dev/capi",
    "\t\tfi",
    "\t\tif [ ! -c /dev/capi20 ]; then",
    "\t\t\tmknod /dev/capi20 c 68 0",
    "\t\tfi",
    "",
    "\t\tchmod 755 /dev/capi",
    "\t\tchmod 660 /dev/capi20; chgrp uucp /dev/capi20",
    "",
    "\t\t/sbin/insmod ##OEMPATH##/driver/lcapi.o",
    "\t\tif [ $(($?)) -eq 0 ]; then",
    "\t\t\tmount vandorfs /dev/capi -t vandorfs",
    "#\t\t\t##OEMPATH##/rmtcapi --svc",
    "\t\tfi",
    "\t\t;;",
    "",
    "\tstop)  ##OEMPATH##/rmtcapi -u -q",
    "\t\tumount /dev/capi",
    "\t\t/sbin/rmmod lcapi",
    "\t\t;;",
    "esac",
    nullptr,
};

// Module Makefile for 2.4 kernels: links linux.o and the prebuilt object directly.
const char* const kMakefile24[] = {
    "OBJECTS     = linux.o lcapibase.o",
    "KERNEL_INC  = /lib/modules/$(shell uname -r)/build/include",
    "",
    "../driver/lcapi.o: $(OBJECTS)",
    "\t$(LD) -r -nostartfiles -nodefaultlibs -nostdlib -o $@ $(OBJECTS)",
    "",
    "linux.o: linux.c linux.h",
    "\t$(CC)  -O2 -c -march=i386 -fstrict-aliasing -I$(KERNEL_INC) -D_DRV_LINUX_ -DEXPORT_SYMTAB -o $@ $<",
    nullptr,
};

// Module Makefile for the kernel's own module build (2.6 and later).
const char* const kMakefileKbuild[] = {
    "ifneq ($(KERNELRELEASE),)",
    "obj-m         := lcapi.o",
    "lcapi-objs    := linux.o",
    "EXTRA_CFLAGS  := -D_DRV_LINUX_",
    "EXTRA_LDFLAGS := $(SUBDIRS)/lcapibase.o",
    "",
    "else",
    "KDIR          := /lib/modules/$(shell uname -r)/build",
    "PWD           := $(shell pwd)",
    "",
    "default:",
    "\t$(MAKE) -C $(KDIR) SUBDIRS=$(PWD) modules",
    "\tcp lcapi.ko ../driver/lcapi.o",
    "endif",
    nullptr,
};

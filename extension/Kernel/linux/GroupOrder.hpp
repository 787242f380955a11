#pragma once
// Where each fanotify group's descriptor sits in this program's table.
//
// The kernel reports an access to the groups marking it one after the other: pre-content
// groups first, then content groups, then notification groups. A process waiting for one
// group's answer holds the marks that the groups after it have on the same file, and a
// group's release (its last descriptor closed) waits until no process holds one of its
// marks. When this program ends without closing its groups itself (killed), the kernel
// closes its descriptors from the highest number down, one after the other: a group after
// another released first, while that other still held an access, would wait for an answer
// nobody gives any more, and the program would never end (nor the access). Each group
// therefore sits in its own band of numbers, higher for a group the kernel reports to
// earlier, so that they are released in the order the kernel reports to them.
namespace quorrin::es::kernel {

// From the group reported to last to the one reported to first.
enum class GroupRank {
    notification,  // what was done (writes, creations, removals): told after every answer
    executions,    // the executions' gate
    whole,         // whole filesystems' opens
    kept,          // an open group an earlier instance kept
    opens,         // the protected folders' opens, which may wait for the user's answer
    content,       // pre-content: reads, writes and truncations of the protected files
};

// Moves the group `fd` into its rank's band (close-on-exec) and returns its new number, or
// `fd` itself when it could not be moved (a descriptor limit too low, none free there).
int placeGroup(int fd, GroupRank rank);

// Lets this program have as many descriptors as it may (held events keep theirs open).
void raiseDescriptorLimit();

}  // namespace quorrin::es::kernel

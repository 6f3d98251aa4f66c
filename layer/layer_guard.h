#pragma once
// Which calls of a thread are the layer's own: while a thread runs the layer's code (its guard is
// held), the socket calls it makes (its exchange with the control program, its catalog reads)
// pass straight through, and the descriptors it makes are its own (own_descriptors.h). The
// layer's threads hold it for their whole life. A guard keeps the caller's errno.
//
// A thread that ends closes what it made (its connections to the control program): its last
// destructors count as the layer's own calls too.
namespace layer {

bool InsideLayer();

class Guard {
 public:
  Guard();
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  int saved_errno_;
  bool was_inside_;
};

}  // namespace layer

# User Makevars for a build tuned to this machine (-march=native enables FMA
# where the CPU has it): the tests run against it to show that no
# multiply-add is ever fused.
CXX17FLAGS = -g -O2 -march=native

-- Console lines from print and the four log levels.
print(nil, false, 3)
print()
log.debug("a", 1.5, {1, "b"})
log.info({x = true})
log.warn("w")
log.error("x")
print(string.rep("é", 4001))
test.report("after log.error")

-- Time texts and jobs: ran() reports each run of a job with the local time it ran at.
function ran(tag)
  return function() test.report(tag .. " " .. time.format(nil, "YYYY-MM-DD HH:mm:ss")) end
end

# Helper of bench/peers_simmap.sh. Phases:
#   simulate DIR TIPS         a random tree and a two-state character (ape),
#                             as DIR/tree.nwk, DIR/d.txt (varnic's data file)
#   compare DIR MAPS Q01 Q10  DIR/maps.txt read by phytools' read.simmap:
#                             countSimmap's counts against a count of the
#                             file's own segments, map by map; then
#                             make.simmap with varnic's rates, timed
args <- commandArgs(TRUE)
phase <- args[1]
dir <- args[2]
suppressPackageStartupMessages(library(phytools))

if (phase == "simulate") {
  tips <- as.integer(args[3])
  set.seed(1)
  tree <- rtree(tips)
  tree$tip.label <- paste0("t", seq_len(tips))
  x <- rTraitDisc(tree, model = "ARD", rate = c(0.6, 1.0), states = c("0", "1"))
  write.tree(tree, file.path(dir, "tree.nwk"))
  saveRDS(list(tree = tree, x = x), file.path(dir, "sim.rds"))
  n <- length(tree$tip.label)
  name <- function(k) if (k <= n) tree$tip.label[k] else if (k == n + 1) "root" else paste0("n", k)
  lines <- c(paste(n, 1))
  for (e in seq_len(nrow(tree$edge))) {
    child <- tree$edge[e, 2]
    line <- paste(name(child), name(tree$edge[e, 1]), sprintf("%.6f", tree$edge.length[e]))
    if (child <= n) line <- paste(line, as.character(x[tree$tip.label[child]]))
    lines <- c(lines, line)
  }
  writeLines(lines, file.path(dir, "d.txt"))
  quit(status = 0)
}

maps <- as.integer(args[3])
q01 <- as.numeric(args[4])
q10 <- as.numeric(args[5])
sim <- readRDS(file.path(dir, "sim.rds"))
text <- readLines(file.path(dir, "maps.txt"))
trees <- read.simmap(file.path(dir, "maps.txt"), format = "phylip")
counted <- countSimmap(trees)$Tr
# The file's own count: in each {...} the segments run from the tip end to
# the ancestor's end, so the change is from the later state to the earlier.
own <- t(sapply(text, function(line) {
  blocks <- regmatches(line, gregexpr("\\{[^}]*\\}", line))[[1]]
  c01 <- 0; c10 <- 0
  for (b in blocks) {
    states <- sapply(strsplit(strsplit(gsub("[{}]", "", b), ":")[[1]], ","), `[`, 1)
    if (length(states) > 1)
      for (k in seq_len(length(states) - 1)) {
        from <- states[k + 1]; to <- states[k]
        if (from == "0" && to == "1") c01 <- c01 + 1
        if (from == "1" && to == "0") c10 <- c10 + 1
      }
  }
  c(c01, c10)
}))
same <- all(counted[, "0,1"] == own[, 1]) && all(counted[, "1,0"] == own[, 2])
cat(sprintf("read.simmap: %d maps read; countSimmap's counts equal the file's, map by map: %s\n",
            length(trees), if (same) "yes" else "NO"))
cat(sprintf("varnic's maps: mean changes 0->1 %.3f, 1->0 %.3f\n", mean(own[, 1]), mean(own[, 2])))
Q <- matrix(c(-q01, q01, q10, -q10), 2, 2, byrow = TRUE, dimnames = list(c("0", "1"), c("0", "1")))
seconds <- system.time(made <- make.simmap(sim$tree, sim$x, Q = Q, nsim = maps, pi = "equal", message = FALSE))[["elapsed"]]
theirs <- countSimmap(made)$Tr
cat(sprintf("make.simmap: %d maps in %.2f s; mean changes 0->1 %.3f, 1->0 %.3f\n", maps, seconds,
            mean(theirs[, "0,1"]), mean(theirs[, "1,0"])))
if (!same) quit(status = 1)

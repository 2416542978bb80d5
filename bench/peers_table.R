# varnic-plot's node table checked in R, for bench/peers_table.sh: that
# read.delim reads it as it is (and the probability file with the one line
# the README gives), that its ape_node is the number read.tree gives the
# same node, and that its global probabilities are the marginal ancestral
# states at the maximum-likelihood rates, computed here by a pruning
# likelihood of R's own with the node clamped to each state; with ape's
# ace beside them.
#
#   Rscript peers_table.R simulate TIPS SEED STEM
#
# simulates a tree with polytomies (written by write.tree, so with
# underscores for blanks) and a two-state character with unequal rates:
# STEM.nwk and STEM.csv.
#
#   Rscript peers_table.R compare STEM
#
# reads STEM.nwk, STEM.csv, STEM.txt (the data file of varnic-prepare),
# STEM.results (varnic's rates), STEM.probs.tsv and STEM.nodes.tsv (the
# table of varnic-plot --table --tree) and prints what agrees.

suppressPackageStartupMessages(library(ape))
args <- commandArgs(trailingOnly = TRUE)

if (args[1] == "simulate") {
  tips <- as.integer(args[2]); set.seed(as.integer(args[3])); stem <- args[4]
  repeat {
    phy <- rtree(tips, br = runif, min = 0.05, max = 1)
    phy$tip.label <- paste0("Genus_species_", seq_len(tips))
    # Polytomies: the shortest internal branches become 0 and are collapsed.
    internal <- which(phy$edge[, 2] > tips)
    short <- internal[order(phy$edge.length[internal])[1:3]]
    phy$edge.length[short] <- 0
    phy <- di2multi(phy)
    Q <- matrix(c(-0.15, 0.15, 0.45, -0.45), 2, byrow = TRUE)
    x <- rTraitDisc(phy, model = Q, k = 2, states = c("absent", "present"), freq = c(1, 1))
    if (length(unique(x)) == 2 && min(table(x)) >= tips / 5) break
  }
  write.tree(phy, paste0(stem, ".nwk"))
  write.csv(data.frame(species = names(x), trait = as.character(x)), paste0(stem, ".csv"),
            row.names = FALSE, quote = FALSE)
  quit(save = "no")
}

stem <- args[2]
phy <- read.tree(paste0(stem, ".nwk"))
n <- Ntip(phy)
traits <- read.csv(paste0(stem, ".csv"))
x <- setNames(traits$trait, traits$species)[phy$tip.label]

# The table as it is, and the probability file with the README's line.
table <- read.delim(paste0(stem, ".nodes.tsv"))
cat(sprintf("table read as it is: %d rows; columns %s\n", nrow(table),
            paste(sprintf("%s (%s)", names(table), sapply(table, class)), collapse = ", ")))
stopifnot(is.integer(table$trait), is.integer(table$ape_node), is.numeric(table$global),
          is.numeric(table$local), is.character(table$label))
f <- paste0(stem, ".probs.tsv")
probs <- read.delim(f, nrows = match("", readLines(f)) - 2)
cat(sprintf("probability file read with nrows: %d row(s), trait %s, every value column numeric: %s\n",
            nrow(probs), class(probs$trait), all(sapply(probs[-1], is.numeric))))
naive <- read.delim(f)
cat(sprintf("read.delim(f) alone: %d rows, trait read as %s\n", nrow(naive), class(naive$trait)))
state0 <- table[table$state == 0, ]
from_file <- unlist(probs[1, paste0(state0$node, "_glob")])
cat(sprintf("table's global = probability file's: %s\n", isTRUE(all.equal(unname(from_file), state0$global))))

# Clades of the data file's nodes: each node's tips, as one sorted string.
lines <- readLines(paste0(stem, ".txt"))
lines <- lines[-1][!grepl("^#", lines[-1]) & nzchar(lines[-1])]
fields <- strsplit(lines, "[ \t]+")
name <- sapply(fields, `[`, 1); ancestor <- sapply(fields, `[`, 2)
tips_below <- function(v) {
  kids <- name[ancestor == v]
  if (length(kids) == 0) return(v)
  unlist(lapply(kids, tips_below))
}
key <- function(labels) paste(sort(labels), collapse = ",")
data_clade <- sapply(state0$node, function(v) key(tips_below(v)))
ape_clade <- sapply(state0$ape_node, function(v)
  if (is.na(v)) NA else key(extract.clade(phy, v)$tip.label))
agree <- !is.na(state0$ape_node) & data_clade == ape_clade
cat(sprintf("ape_node: %d of %d numbered nodes have read.tree's clade; %d NA (nodes added to split polytomies); read.tree has %d internal nodes\n",
            sum(agree), sum(!is.na(state0$ape_node)), sum(is.na(state0$ape_node)), phy$Nnode))

# The marginal at varnic's rates (those of the first analysis, which
# testall's global values use): the pruning likelihood with a node clamped.
results <- readLines(paste0(stem, ".results"))
rate <- function(q) as.numeric(sub(paste0("^", q, " = ([-0-9.e]+).*"), "\\1", grep(paste0("^", q, " = "), results, value = TRUE)[1]))
q01 <- rate("q01")
q10 <- rate("q10")
Q <- matrix(c(-q01, q01, q10, -q10), 2, byrow = TRUE)
levels <- sort(unique(x))
tree <- multi2di(phy, random = FALSE)
likelihood <- function(clamp = NULL) {
  post <- reorder(tree, "postorder")
  part <- matrix(1, n + tree$Nnode, 2)
  for (i in 1:n) part[i, ] <- as.numeric(levels == x[i])
  for (i in seq_len(nrow(post$edge))) {
    parent <- post$edge[i, 1]; child <- post$edge[i, 2]
    v <- part[child, ]
    if (!is.null(clamp) && clamp[1] == child) v <- v * (1:2 == clamp[2])
    part[parent, ] <- part[parent, ] * as.vector(matexpo(Q * post$edge.length[i]) %*% v)
  }
  root <- part[n + 1, ]
  if (!is.null(clamp) && clamp[1] == n + 1) root <- root * (1:2 == clamp[2])
  sum(root)
}
cat(sprintf("-lnL at varnic's rates (q01 %g, q10 %g): %.6f\n", q01, q10, -log(likelihood())))
tree_clade <- sapply((n + 1):(n + tree$Nnode), function(v) key(extract.clade(tree, v)$tip.label))
exact <- sapply((n + 1):(n + tree$Nnode), function(v) {
  a <- likelihood(c(v, 1)); b <- likelihood(c(v, 2)); a / (a + b)
})
at <- match(data_clade, tree_clade)
cat(sprintf("global vs the marginal computed here, %d nodes: largest difference %.2g (the table has 6 digits)\n",
            sum(!is.na(at)), max(abs(state0$global[!is.na(at)] - exact[at[!is.na(at)]]))))
fit <- suppressWarnings(ace(x, tree, type = "discrete", model = "ARD"))
fit_marginal <- suppressWarnings(ace(x, tree, type = "discrete", model = "ARD", marginal = TRUE))
cat(sprintf("ace (ARD) -lnL %.6f; its default lik.anc vs the marginal: largest difference %.3f; with marginal = TRUE %.3f\n",
            -fit$loglik, max(abs(fit$lik.anc[, 1] - exact)), max(abs(fit_marginal$lik.anc[, 1] - exact))))

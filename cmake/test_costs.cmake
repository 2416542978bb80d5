# Included by ctest after the tests are listed (CMakeLists.txt): the tests
# that take longest start first, so that under ctest -j no long test is
# left to run alone at the end. A fresh build has no timings of its own
# for ctest to order them by. The costs are rough seconds, of the
# sanitized build where it is the longer; a test not named costs 0.
set(varnic_long_tests
  ThreadsTestall.OneAndTwoThreadsWriteTheSameBytes 60
  StartsTest.LocalAnalysesReachMaximaOfSaturatedBranches 45
  MpiPool.varnic-resumed 40
  StartsTest.WarmStartsOfTwoStatesReachTheMaximaOfLocalAnalyses 30
  Prepare.ConvertsTreesOfOneHundredThousandTips 16
  Summary.CriteriaFollowFromThePrintedNumbers 16
  ManyZeros.SixStatesReachTheMaximumWithTwentyFourRatesAtZero 15
  Summary.EndsAtZeroAndWithoutBound 14
  MpiPool.varnic-same-bytes 12
  ThreadsTestall.SixStatesWithAbsorbingStatesEndWithTheirFile 12
  StartsTest.ARateAtZeroLeavesItWhereTheLikelihoodRisesOffIt 11
  StochasticMaps.AreHistoriesTheDataAllowAtAnyRate 10
  StochasticMaps.MeanChangesAreExactBeyond700Jumps 9
  Summary.EachEndOfAnIntervalLiesTheDropBelowTheMaximum 8
  TestallStates.EveryStateOfEveryNodeAgainstTheSumOverAssignments 7
  OneColumnsModel.TestallLeavingAColumnOutGoesOnFromItsCheckpoint 6
  PlotPies.EveryPieShowsItsStatesInTheRenderedPng 5
  ThreadsResume.KilledAtTenMomentsThenResumedWritesTheUninterruptedFiles 5)
while(varnic_long_tests)
  list(POP_FRONT varnic_long_tests varnic_test varnic_cost)
  set_tests_properties(${varnic_test} PROPERTIES COST ${varnic_cost})
endwhile()

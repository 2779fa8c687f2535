my $n = 200000; my (@ints, @strs);
for (my $i = 0; $i < $n; $i++) { my $v = ($i * 7919 + 13) % 1000003; push @ints, $v; push @strs, "key$v"; }
my @a = sort { $a <=> $b } @ints; my @b = sort @strs;
print "$a[0] $a[-1] $b[0] $b[-1]\n";

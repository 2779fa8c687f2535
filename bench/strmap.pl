my $s = "the quick brown fox jumps over the lazy dog " x 23832;
my %fwd = (quick => "slow", brown => "red", fox => "cat", lazy => "busy");
my %back = reverse %fwd;
my $t;
for (1 .. 10) {
    ($t = $s) =~ s/(quick|brown|fox|lazy)/$fwd{$1}/g;
    ($s = $t) =~ s/(slow|red|cat|busy)/$back{$1}/g;
}
print length($t), " ", length($s), "\n";

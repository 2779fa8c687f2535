use strict;
use warnings;

sub build {
    my ($n) = @_;
    my $s = "";
    for my $i (0 .. $n - 1) {
        $s .= "id=$i name=user" . ($i * 31) % 1000 . " score=" . ($i * 17) % 101 . ";";
    }
    return $s;
}

sub count {
    my ($s, $needle) = @_;
    my $n = 0;
    my $at = index($s, $needle);
    while ($at >= 0) {
        $n++;
        $at = index($s, $needle, $at + 1);
    }
    return $n;
}

sub sum_ids {
    my ($s, $needle) = @_;
    my $sum = 0;
    my $at = index($s, $needle);
    while ($at >= 0) {
        my $start = rindex($s, "id=", $at) + 3;
        my $end = index($s, " ", $start);
        $sum += substr($s, $start, $end - $start);
        $at = index($s, $needle, $at + 1);
    }
    return $sum;
}

my $s = build(200000);
print length($s), " ", count($s, "user7"), " ", count($s, "score=100;"), " ",
    count($s, "zzz"), " ", sum_ids($s, "=user123 "), "\n";

use strict;
use warnings;

sub scan_logs {
    my ($n) = @_;
    my @levels = ("INFO", "WARN", "ERROR", "DEBUG");
    my ($errors, $sum_ms, $masked) = (0, 0, 0);
    for my $i (0 .. $n - 1) {
        my $line = sprintf("2024-01-%d %d:%d:00 [%s] user=u%d ip=10.%d.%d.1 "
            . "took=%dms path=/api/v1/item/%d", 10 + $i % 18, 10 + $i % 14,
            10 + $i % 50, $levels[$i % 4], ($i * 7) % 1000, $i % 256,
            ($i * 3) % 256, ($i * 37) % 5000, $i);
        if ($line =~ /^(\d+)-(\d+)-(\d+) (\d+):(\d+):\d+ \[(\w+)\] user=(\w+) ip=([\d.]+) took=(\d+)ms/) {
            $errors++ if $6 eq "ERROR";
            $sum_ms += $9;
        }
        (my $copy = $line) =~ s/\d+/#/g;
        $masked += length($copy);
    }
    return "errors=$errors sum=$sum_ms masked=$masked";
}

print scan_logs(200000), "\n";

#!/usr/bin/perl
# Two users of Debian's Net::Hotline::Client against a running server, each
# step checked; one "ok"/"not ok" line a step, exit status 1 on a failure.
#   net_hotline_client.pl PORT ADMIN_PASSWORD AGREEMENT
# (the agreement's line ends written as the two characters \n).
use strict;
use warnings;
use Net::Hotline::Client;
use Net::Hotline::Constants qw(HTLC_TASK_PCHAT_CREATE);
use Net::Hotline::Task;

my ($port, $admin_password, $agreement) = @ARGV;
die "usage: $0 port admin-password agreement\n" unless defined $agreement;
$agreement =~ s/\\n/\n/g;
$| = 1;

my $step = 0;
my $failed = 0;
# Its arguments taken in scalar context: a failed call's empty list is false.
sub check($$;$) {
    my ($ok, $what, $detail) = @_;
    ++$step;
    print(($ok ? "ok" : "not ok") . " $step - $what" . ($ok || !defined $detail ? "" : " ($detail)") . "\n");
    $failed = 1 unless $ok;
    return $ok;
}

# What a client's handlers saw, by kind.
my %seen;
sub client_of {
    my ($name) = @_;
    my $hlc = Net::Hotline::Client->new;
    $hlc->blocking_tasks(1);
    $hlc->handlers_during_blocking_tasks(1);
    $hlc->default_handlers(0);
    $hlc->blocking(0);
    $hlc->event_timing(0.02);
    $seen{$name} = {chat => [], msg => [], join => [], pchat => [], invite => [], pjoin => [], pleave => []};
    my $record = $seen{$name};
    $hlc->chat_handler(sub { push @{$record->{chat}}, ${$_[1]} });
    $hlc->msg_handler(sub { push @{$record->{msg}}, [$_[1]->nick(), ${$_[2]}] });
    $hlc->server_msg_handler(sub { push @{$record->{server}}, ${$_[1]} });
    $hlc->join_handler(sub { push @{$record->{join}}, $_[1] });
    $hlc->agreement_handler(sub { $record->{agreement} = ${$_[1]} });
    $hlc->task_error_handler(sub { print "# $name: task error: ", $_[1]->error_text(), "\n" });
    $hlc->pchat_chat_handler(sub { push @{$record->{pchat}}, [$_[1], ${$_[2]}] });
    $hlc->pchat_invite_handler(sub { push @{$record->{invite}}, [@_[1 .. 3]] });
    $hlc->pchat_join_handler(sub { push @{$record->{pjoin}}, [$_[1]->reference(), $_[2]] });
    $hlc->pchat_leave_handler(sub { push @{$record->{pleave}}, [$_[1]->reference(), $_[2]] });
    $hlc->pchat_subject_handler(sub { $record->{subject} = ${$_[2]} });
    return $hlc;
}

# Runs the client's event loop until the condition holds or 10 seconds pass.
sub pump_until {
    my ($hlc, $done) = @_;
    my $deadline = time + 10;
    $hlc->event_loop_handler(sub { die "pumped\n" if $done->() || time > $deadline });
    eval { $hlc->run() };
    die $@ if $@ && $@ ne "pumped\n";
    $hlc->event_loop_handler(sub {});
    return $done->() ? 1 : 0;
}

# The library sends the subject and the leaving of a private chat without
# awaiting a reply and takes the server's empty reply for a task it never
# made (and dies): the request goes out with a task of no kind awaiting it.
sub replied {
    my ($hlc, $request) = @_;
    my $num = $hlc->{SEQNUM};
    $hlc->{TASKS}{$num} = Net::Hotline::Task->new($num, 0, time());
    return $request->();
}

my $bob = client_of("bob");
my $alice = client_of("alice");
check($bob->connect("127.0.0.1:$port"), "guest connects", $bob->last_error());
check($bob->login(Login => "guest", Nickname => "Bob", Icon => 128, NoNews => 1),
      "guest logs in without a password and gets the user list", $bob->last_error());
my ($bob_self) = grep { $_->nick() eq "Bob" } values %{$bob->userlist() // {}};
check($bob_self && $bob_self->icon() == 128, "the list holds the guest with its icon");
check(pump_until($bob, sub { defined $seen{bob}{agreement} }), "guest is shown the agreement");
check(($seen{bob}{agreement} // "") eq $agreement, "the agreement is the server's text, lines ending in LF",
      $seen{bob}{agreement});

check($alice->connect("127.0.0.1:$port"), "admin connects", $alice->last_error());
check($alice->login(Login => "admin", Password => $admin_password, Nickname => "Alice", Icon => 200, NoNews => 1),
      "admin logs in with the password and gets the user list", $alice->last_error());
my %listed = map { $_->nick() => $_ } values %{$alice->userlist() // {}};
check($listed{Bob} && $listed{Bob}->icon() == 128 && $listed{Bob}->color() == 0, "the list holds the guest, plain",
      join(",", map { $_ . ":" . $listed{$_}->icon() . "/" . $listed{$_}->color() } keys %listed));
check($listed{Alice} && ($listed{Alice}->color() & 2), "and the admin, marked as one who may kick");
check(pump_until($alice, sub { defined $seen{alice}{agreement} }), "admin is shown the agreement");

# The guest hears of the newcomer, with her name and icon.
my ($alice_seen) = ();
check(pump_until($bob, sub { ($alice_seen) = grep { $_->nick() eq "Alice" } @{$seen{bob}{join}}; $alice_seen }),
      "guest is told the admin joined");
check($alice_seen && $alice_seen->icon() == 200, "with her icon", $alice_seen && $alice_seen->icon());

# Chat both ways, each line reaching both users in the server's layout.
check($alice->chat("hello from Alice"), "admin says a line");
for my $name ("bob", "alice") {
    my $hlc = $name eq "bob" ? $bob : $alice;
    check(pump_until($hlc, sub { grep { $_ eq "<Alice> hello from Alice" } @{$seen{$name}{chat}} }),
          "$name hears the admin's line", join("|", @{$seen{$name}{chat}}));
}
check($bob->chat("hi\nback"), "guest says two lines in one");
for my $name ("alice", "bob") {
    my $hlc = $name eq "bob" ? $bob : $alice;
    check(pump_until($hlc, sub { grep { $_ eq "<Bob> hi\nback" } @{$seen{$name}{chat}} }),
          "$name hears the guest's line", join("|", @{$seen{$name}{chat}}));
}

# Private messages both ways, each from a user in the list.
my $bob_listed = $listed{Bob};
check($bob->msg($alice_seen ? $alice_seen->socket() : 0, "psst, Alice"), "guest sends a private message",
      $bob->last_error());
check(pump_until($alice, sub { @{$seen{alice}{msg}} }), "admin receives it", join("|", @{$seen{alice}{server} // []}));
check((($seen{alice}{msg}[0][0] // "") eq "Bob" && ($seen{alice}{msg}[0][1] // "") eq "psst, Alice"),
      "from the guest, with its text", join("|", map { "@$_" } @{$seen{alice}{msg}}));
check($alice->msg($bob_listed, "yes, Bob?"), "admin answers", $alice->last_error());
check(pump_until($bob, sub { @{$seen{bob}{msg}} }), "guest receives the answer");
check((($seen{bob}{msg}[0][0] // "") eq "Alice" && ($seen{bob}{msg}[0][1] // "") eq "yes, Bob?"), "from the admin",
      join("|", map { "@$_" } @{$seen{bob}{msg}}));
check(!grep({ $_ =~ /psst|Bob\?/ } @{$seen{bob}{chat}}, @{$seen{alice}{chat}}), "and neither stays in the public chat");

# User information, as text lines.
my $info = $alice->get_userinfo($bob_listed->socket());
check(defined $info, "admin reads the guest's information", $alice->last_error());
check((($info // "") =~ /^Name on server: Bob\nIcon: 128\nLogin: guest\nProtocol: hotline\n/),
      "the guest's name, icon, login and protocol", $info);
check((($info // "") =~ /\nIP: 127\.0\.0\.1\n/), "and its address, for a holder of get-user-info-with-ip", $info);

# A private chat. The library writes its create request with a length
# that disagrees with its data (the server rightly drops such a
# connection), so the admin writes the request that it means, as the
# library would register it, and the library takes the reply.
my $task = $alice->_next_seqnum();
my $create = pack("nnNNNN", 0, 112, $task, 0, 8, 8) . pack("nnnn", 1, 103, 2, $bob_listed->socket());
check(syswrite($alice->{SERVER}, $create) == length($create), "admin creates a private chat inviting the guest");
$alice->{TASKS}{$task} = Net::Hotline::Task->new($task, HTLC_TASK_PCHAT_CREATE, time());
check(pump_until($alice, sub { %{$alice->pchats() // {}} }), "admin is given the chat");
my ($ref) = keys %{$alice->pchats() // {}};
check(pump_until($bob, sub { @{$seen{bob}{invite}} }), "guest is invited");
my ($invited, $inviter, $inviter_name) = @{$seen{bob}{invite}[0] // []};
check(defined $ref && ($invited // -1) == $ref && ($inviter_name // "") eq "Alice", "to that chat, by the admin",
      join(",", map { $_ // "undef" } $ref, $invited, $inviter, $inviter_name));
check($bob->pchat_accept($ref), "guest joins", $bob->last_error());
my $joined = $bob->pchats()->{$ref};
check($joined && keys(%{$joined->userlist()}) == 2, "and is told both members",
      $joined && join(",", keys %{$joined->userlist()}));
check(pump_until($alice, sub { grep { $_->[0] == $ref && $_->[1] == $bob_listed->socket() } @{$seen{alice}{pjoin}} }),
      "admin is told the guest joined");
check(replied($alice, sub { $alice->pchat_subject($ref, "Plans") }), "admin sets the subject");
check(pump_until($bob, sub { ($seen{bob}{subject} // "") eq "Plans" }), "guest is told the subject",
      $seen{bob}{subject});
check($bob->pchat($ref, "secret plan"), "guest speaks in the chat");
for my $name ("alice", "bob") {
    my $hlc = $name eq "bob" ? $bob : $alice;
    check(pump_until($hlc, sub { grep { $_->[0] == $ref && $_->[1] eq "<Bob> secret plan" } @{$seen{$name}{pchat}} }),
          "$name hears the line in the chat", join("|", map { "@$_" } @{$seen{$name}{pchat}}));
}
check(!grep({ $_ =~ /secret/ } @{$seen{alice}{chat}}, @{$seen{bob}{chat}}), "and not in the public chat");
check(replied($bob, sub { $bob->pchat_leave($ref) }), "guest leaves the chat");
check(pump_until($alice, sub { grep { $_->[0] == $ref && $_->[1] == $bob_listed->socket() } @{$seen{alice}{pleave}} }),
      "admin is told the guest left");

$alice->disconnect();
$bob->disconnect();
print "1..$step\n";
exit $failed;

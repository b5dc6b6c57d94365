! Writes bench-field.bin: an N x N field (N from the first argument, 2000 by
! default) of reals below the reporting threshold, so a run never pauses.
program make_bench_field
  implicit none
  integer :: n, i, j
  character(len=32) :: text
  real, allocatable :: field(:, :)
  n = 2000
  if (command_argument_count() >= 1) then
    call get_command_argument(1, text)
    read (text, *) n
  end if
  allocate (field(n, n))
  do j = 1, n
    do i = 1, n
      field(i, j) = sin(real(i) * 0.001) * 1.0e4 + real(j) * 0.37 - 300.0
    end do
  end do
  open (10, file='bench-field.bin', form='unformatted', status='replace')
  write (10) n, n
  write (10) field
  close (10)
end program make_bench_field

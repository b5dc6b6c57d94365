! Writes the two records the converter reads: NX and NY, then the NX x NY
! field of default reals with field(i, j) = i + 1000 * j (exact in 4 bytes
! for the sizes the tests use). Arguments: NX, NY, output file name.
program write_field
  implicit none
  integer :: nx, ny, i, j
  character(len=1024) :: text, name
  real, allocatable :: field(:, :)
  call get_command_argument(1, text)
  read (text, *) nx
  call get_command_argument(2, text)
  read (text, *) ny
  call get_command_argument(3, name)
  allocate (field(max(nx, 0), max(ny, 0)))
  do j = 1, ny
    do i = 1, nx
      field(i, j) = real(i) + 1000.0 * real(j)
    end do
  end do
  open (10, file=trim(name), form='unformatted', status='replace')
  write (10) nx, ny
  write (10) field
  close (10)
end program write_field

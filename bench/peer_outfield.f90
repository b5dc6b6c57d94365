! The conversion driver written in Fortran, built with gfortran -O2: a peer
! for speed only (its text format differs from ours).
program peer_outfield
  implicit none
  character(len=1024) :: arg, fname
  integer :: ios, nx, ny, i, j
  real, allocatable :: array(:, :)
  call get_command_argument(1, arg)
  read (arg, *) fname
  open (18, file=fname, status='old', form='unformatted', iostat=ios)
  if (ios > 0) then
    write (*, *) 'Error from Write_Read_Ens_Analys:'
    write (*, *) ' problem in  opening analysis file=', fname
    stop
  end if
  read (18) nx, ny
  allocate (array(max(nx, 0), max(ny, 0)))
  read (18) array
  close (18)
  write (*, *) 'Dimensions of array:'
  write (*, *) 'nx=', nx, 'ny=', ny
  open (1111, file='cxy.dat', status='unknown')
  do i = 1, nx
    do j = 1, ny
      if (array(i, j) > 1.0e10) write (*, *) 'i=', i, 'j=', j, 'Arr=', array(i, j)
      write (1111, *) i, j, array(i, j)
    end do
  end do
  deallocate (array)
  close (1111)
end program peer_outfield
